# The bridge's tests that read the same on every platform, for the Linux and the Windows test
# programs alike (tests/bridge, tests/windows): the pure functions over bytes, the editor's
# listener, and the server end to end over loopback with the virtual buggy.
set(NORVANE_BRIDGE_TESTS
  http_packet_test.cpp
  percent_decode_test.cpp
  number_reading_test.cpp
  command_translation_test.cpp
  request_head_test.cpp
  request_gate_test.cpp
  request_verdict_test.cpp
  request_assembler_test.cpp
  connection_table_test.cpp
  waiting_requests_test.cpp
  waiting_command_test.cpp
  editor_activity_test.cpp
)
set(NORVANE_BRIDGE_LISTENER_TESTS loopback_listener_test.cpp)
set(NORVANE_BRIDGE_SERVER_TESTS
  poll_report_test.cpp
  http_server_test.cpp
  http_server_scratch3_test.cpp
  http_server_hostile_test.cpp
)
foreach(list NORVANE_BRIDGE_TESTS NORVANE_BRIDGE_LISTENER_TESTS NORVANE_BRIDGE_SERVER_TESTS)
  list(TRANSFORM ${list} PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
endforeach()
