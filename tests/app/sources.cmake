# The command line's tests that read the same on every platform, for the Linux and the Windows
# test programs alike (tests/app, tests/windows).
set(NORVANE_COMMAND_LINE_TESTS ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp)
