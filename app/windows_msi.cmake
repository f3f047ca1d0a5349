# The MSI package, norvane-<version>-x64.msi, for installing Norvane on many computers at once:
# built from app/res/norvane.wxs with wixl (Debian's package wixl, from msitools) in the build
# tree's top, beside the setup and the zip, from the same files they carry
# (windows_package_files). Included by app/CMakeLists.txt in the Windows build.
find_program(NORVANE_WIXL wixl REQUIRED)
set(NORVANE_MSI ${CMAKE_BINARY_DIR}/norvane-${PROJECT_VERSION}-x64.msi)
set(NORVANE_MSI ${NORVANE_MSI} PARENT_SCOPE)
# How a package is built, less its version and file name: the test of upgrades builds one of an
# earlier version with the same command.
set(NORVANE_MAKE_MSI ${NORVANE_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/res/make_msi.py
    --wixl ${NORVANE_WIXL} --wxs ${CMAKE_CURRENT_SOURCE_DIR}/res/norvane.wxs
    --policies-dir ${NORVANE_POLICIES_DIR} --build-dir ${CMAKE_BINARY_DIR})
foreach(file IN LISTS windows_package_files)
  list(APPEND NORVANE_MAKE_MSI --file ${file})
endforeach()
set(NORVANE_MAKE_MSI "${NORVANE_MAKE_MSI}" PARENT_SCOPE)
add_custom_command(
  OUTPUT ${NORVANE_MSI}
  COMMAND ${NORVANE_MAKE_MSI} --version ${PROJECT_VERSION} --output ${NORVANE_MSI}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/res/make_msi.py ${CMAKE_CURRENT_SOURCE_DIR}/res/norvane.wxs
          ${NORVANE_POLICY_WXI} ${windows_package_paths}
  COMMENT "Making the MSI package norvane-${PROJECT_VERSION}-x64.msi"
  VERBATIM)
