# The link's tests that read the same on every platform, for the Linux and the Windows test
# programs alike (tests/link, tests/windows): the wire protocol and what the link reads from
# the command line, and the link itself over loopback TCP and to the in-process virtual buggy.
set(NORVANE_LINK_TESTS
  wire_protocol_test.cpp
  robot_message_reader_test.cpp
  link_target_test.cpp
  bluetooth_address_test.cpp
)
set(NORVANE_LINK_STREAM_TESTS bt_zembrolitavance_test.cpp)
foreach(list NORVANE_LINK_TESTS NORVANE_LINK_STREAM_TESTS)
  list(TRANSFORM ${list} PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
endforeach()
