# The operating-system layer's tests that read the same on every platform, for the Linux and the
# Windows test programs alike (tests/platform, tests/windows); each build adds the *_posix_test
# or *_windows_test files of its own.
set(NORVANE_PLATFORM_TESTS
  sockets_test.cpp
  socket_connect_test.cpp
  wake_up_event_test.cpp
  log_file_test.cpp
  visible_text_test.cpp
)
list(TRANSFORM NORVANE_PLATFORM_TESTS PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
