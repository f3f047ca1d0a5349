# Editor connections to the bridge and the bounds on the tests' waits, for the Linux and the
# Windows tests alike (tests/support, tests/windows); each build adds its own socket layer and
# its own way to tell Wine.
set(NORVANE_LOOPBACK_SUPPORT_SOURCES
  loopback_client.cpp
  loopback_socket.cpp
  poll_answer_bound.cpp
)
list(TRANSFORM NORVANE_LOOPBACK_SUPPORT_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
