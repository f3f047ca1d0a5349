# The long run under load and faults, for the Linux and the Windows builds alike (tests/soak,
# tests/windows): the check of the bridge's answers (also used by tests/robustness), the editor's
# traffic, and the run itself; each build adds its own reading of the resident memory.
set(NORVANE_ANSWER_CHECK_SOURCES http_answer_check.cpp)
set(NORVANE_EDITOR_LOAD_SOURCES
  editor_load.cpp
  load_report.cpp
)
set(NORVANE_SOAK_SOURCES
  soak_main.cpp
  robot_faults.cpp
)
foreach(list NORVANE_ANSWER_CHECK_SOURCES NORVANE_EDITOR_LOAD_SOURCES NORVANE_SOAK_SOURCES)
  list(TRANSFORM ${list} PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
endforeach()
set(NORVANE_SOAK_DIR ${CMAKE_CURRENT_LIST_DIR})
set(NORVANE_SOAK_TEST_SECONDS 25 CACHE STRING "Length of the soak run that ctest makes, in seconds")
