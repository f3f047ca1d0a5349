# A test that cannot run on this machine: cmake -DTEST=<name> -DREASON=<why> -P skip_or_fail.cmake
# It says "<name> skipped: <why>", which the test counts as a skip (SKIP_REGULAR_EXPRESSION
# "skipped: "), unless NORVANE_REQUIRE_NODE_TESTS=1, which CI sets: there every test that runs
# on Node.js must run, and one that cannot fails, saying why.
foreach(var TEST REASON)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "skip_or_fail.cmake needs -D${var}=...")
  endif()
endforeach()
if("$ENV{NORVANE_REQUIRE_NODE_TESTS}" STREQUAL "1")
  message(FATAL_ERROR "${TEST} cannot run: ${REASON}; NORVANE_REQUIRE_NODE_TESTS=1 says that "
    "it must")
endif()
message("${TEST} skipped: ${REASON}")
