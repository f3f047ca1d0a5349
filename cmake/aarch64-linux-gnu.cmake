# Cross-building for 64-bit ARM (a Raspberry Pi with Raspberry Pi OS 64-bit, or any Debian 12
# arm64) on an x86-64 Debian 12 with the arm64 multiarch packages (scripts/install-deps.sh
# --arm64). The arm64 programs run on the build machine through qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")

# Libraries and packages come from the multiarch folders (/usr/lib/aarch64-linux-gnu) of the one
# system root; programs (moc, rcc, uic, python3) are the host's own.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian ships the arm64 Qt without its host tools; the x86-64 moc, rcc and uic serve.
set(QT_HOST_PATH /usr CACHE PATH "Where the host's Qt tools are")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "The host Qt's CMake files")

# ctest, test discovery and the tests that start our own programs run arm64 programs through
# this. No -L: the arm64 programs find the dynamic loader and libraries of libc6:arm64 at
# their usual places, and the cross toolchain's copy of glibc must not be mixed in.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
