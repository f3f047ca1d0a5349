# The virtual buggy's tests that read the same on every platform, for the Linux and the Windows
# test programs alike (tests/sim, tests/windows): its model, and the buggy that reads commands.
set(NORVANE_SIM_MODEL_TESTS buggy_model_test.cpp)
set(NORVANE_SIM_TESTS
  command_reader_test.cpp
  virtual_buggy_test.cpp
)
foreach(list NORVANE_SIM_MODEL_TESTS NORVANE_SIM_TESTS)
  list(TRANSFORM ${list} PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
endforeach()
