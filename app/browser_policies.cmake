# The browser policies an administrator may apply so that the Scratch 3 editors' pages reach
# Norvane without the browser asking each pupil (app/res/policies/make_browser_policies.py),
# written from the list of editors the server allows (bridge/request_gate.h) so that the two
# cannot drift apart. Nothing applies them: the Windows packages carry the .reg files and the
# MSI's keys, the Debian packages the policy file for Chromium and Chrome and the lines for
# ChromeOS's Admin console. Included by app/CMakeLists.txt in every build.
set(NORVANE_POLICIES_DIR ${CMAKE_CURRENT_BINARY_DIR}/policies)
set(NORVANE_CHROME_POLICY_REG ${NORVANE_POLICIES_DIR}/chrome-allow-editors.reg)
set(NORVANE_EDGE_POLICY_REG ${NORVANE_POLICIES_DIR}/edge-allow-editors.reg)
set(NORVANE_POLICY_WXI ${NORVANE_POLICIES_DIR}/allow-editors.wxi)
set(NORVANE_POLICY_JSON ${NORVANE_POLICIES_DIR}/chromium-allow-editors.json)
set(NORVANE_CHROMEOS_POLICY ${NORVANE_POLICIES_DIR}/chromeos-allow-editors.txt)
foreach(variable IN ITEMS NORVANE_POLICIES_DIR NORVANE_CHROME_POLICY_REG NORVANE_EDGE_POLICY_REG
                          NORVANE_POLICY_WXI NORVANE_POLICY_JSON NORVANE_CHROMEOS_POLICY)
  set(${variable} ${${variable}} PARENT_SCOPE)
endforeach()
set(policy_files ${NORVANE_CHROME_POLICY_REG} ${NORVANE_EDGE_POLICY_REG} ${NORVANE_POLICY_WXI}
                 ${NORVANE_POLICY_JSON} ${NORVANE_CHROMEOS_POLICY})
add_custom_command(
  OUTPUT ${policy_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NORVANE_POLICIES_DIR}
  COMMAND ${NORVANE_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/res/policies/make_browser_policies.py
          --origins-from ${PROJECT_SOURCE_DIR}/bridge/request_gate.h
          --chrome-reg ${NORVANE_CHROME_POLICY_REG} --edge-reg ${NORVANE_EDGE_POLICY_REG}
          --wxi ${NORVANE_POLICY_WXI} --json ${NORVANE_POLICY_JSON}
          --chromeos ${NORVANE_CHROMEOS_POLICY}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/res/policies/make_browser_policies.py
          ${PROJECT_SOURCE_DIR}/bridge/request_gate.h
  COMMENT "Writing the browser policies for the Scratch 3 editors"
  VERBATIM)
add_custom_target(norvane_browser_policies ALL DEPENDS ${policy_files})

# Installed beside the templates (the Debian packages' /usr/share/norvane/), where the README's
# command links the policy file into the browser's folder of managed policies.
if(NOT WIN32)
  include(GNUInstallDirs)
  install(FILES ${NORVANE_POLICY_JSON} ${NORVANE_CHROMEOS_POLICY}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/norvane)
endif()
