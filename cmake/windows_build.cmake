# The Windows build, cross-compiled with mingw-w64 (see mingw-w64-x86_64.cmake), beside the
# Linux one: norvane.exe with its native window, norvane-sim.exe, the installer and the portable
# zip, and their tests, which run under Wine. Included by the top-level file before the modules:
# what they share on Windows.

# Windows 10 and later, wide calls only.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN
                        NOMINMAX)
# The system's semaphores under std::binary_semaphore. Without a futex, GCC 12's own ones wait on
# a condition variable that can miss the release, so that the thread waits for ever: a
# std::stop_callback that goes while its callback runs on the stopping thread waits on one (a
# connect attempt given up, the device watch stopped), and hung about one time in six.
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)

# Every test program runs through Wine, in a prefix of its own inside the build tree.
set(NORVANE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
configure_file(${PROJECT_SOURCE_DIR}/scripts/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)

# GoogleTest from Debian's source package, built with the cross compiler: there is no Windows
# build of it to find, and nothing is downloaded at build time.
if(BUILD_TESTING)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR "The Windows tests build GoogleTest from Debian's source package, which "
      "is missing: run scripts/install-deps.sh --windows, or configure with -DBUILD_TESTING=OFF")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# The window's resources, compiled with windres, which the Win32 view and norvane.exe link.
enable_language(RC)
set(NORVANE_WINDOWS_ARTWORK_DIR ${CMAKE_BINARY_DIR}/app/artwork)
set(norvane_windows_icons ${NORVANE_WINDOWS_ARTWORK_DIR}/norvane.ico
                          ${NORVANE_WINDOWS_ARTWORK_DIR}/device.ico)
add_custom_command(
  OUTPUT ${norvane_windows_icons}
  COMMAND ${NORVANE_PYTHON} ${PROJECT_SOURCE_DIR}/app/res/make_artwork.py --windows
          ${NORVANE_WINDOWS_ARTWORK_DIR}
  DEPENDS ${PROJECT_SOURCE_DIR}/app/res/make_artwork.py
  COMMENT "Drawing the Windows icons"
  VERBATIM)
add_library(norvane_resources OBJECT app/res/norvane.rc ${norvane_windows_icons})
set_source_files_properties(app/res/norvane.rc PROPERTIES
  OBJECT_DEPENDS "${norvane_windows_icons};${PROJECT_SOURCE_DIR}/app/res/norvane.exe.manifest")
target_include_directories(norvane_resources PRIVATE ${NORVANE_WINDOWS_ARTWORK_DIR}
                                                     ${PROJECT_SOURCE_DIR}/app/res)
# Bare: windres hands definitions to the preprocessor through a shell, which strips quotes.
target_compile_definitions(norvane_resources PRIVATE NORVANE_VERSION_NUMBER=${PROJECT_VERSION})

