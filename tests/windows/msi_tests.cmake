# The MSI package under Wine's Windows Installer (msi_test.py), with a package of an earlier
# version that the test builds with the same command. Included by tests/windows/CMakeLists.txt.
# Under Xvfb, as the program's own tests: Windows asks a program to stop through its windows.
add_test(NAME windows_msi_tests
         COMMAND ${with_display} ${NORVANE_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/msi_test.py
                 ${CMAKE_BINARY_DIR}/wine-run.sh ${NORVANE_MSI} ${NORVANE_SETUP}
                 ${NORVANE_POLICIES_DIR} ${PROJECT_SOURCE_DIR}/bridge/request_gate.h
                 -- ${NORVANE_MAKE_MSI})
# The setup's test and this one install into the same Wine prefix, and each refuses to install
# beside what the other left there: one at a time.
set_tests_properties(windows_msi_tests windows_installer_tests PROPERTIES
  TIMEOUT 300 RESOURCE_LOCK wine_installs)
