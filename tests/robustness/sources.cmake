# Bad input from the editor's side, for the Linux and the Windows test programs alike
# (tests/robustness, tests/windows), with the check of the bridge's answers the soak has.
include(${CMAKE_CURRENT_LIST_DIR}/../soak/sources.cmake)
set(NORVANE_ROBUSTNESS_TESTS ${CMAKE_CURRENT_LIST_DIR}/bad_input_test.cpp
                             ${NORVANE_ANSWER_CHECK_SOURCES})
