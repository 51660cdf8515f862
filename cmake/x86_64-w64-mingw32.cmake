# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows on Debian, with mingw-w64's compiler in
# its POSIX thread model (the C++ library's threads need it). What it
# builds runs under wine: ctest and gtest_discover_tests put
# CMAKE_CROSSCOMPILING_EMULATOR in front of it, and the end-to-end tests,
# built for this machine, start the tool through it (tests/wine/).
#
#   cmake --workflow --preset windows
#   cmake -S . -B build/windows -G Ninja --toolchain cmake/x86_64-w64-mingw32.cmake
#
# oneTBB has no Debian package for Windows; the build makes it from
# Debian's source package with this toolchain (cmake/WindowsTBB.cmake).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
# Programs (apt-get, dpkg, gzip, man, wine) are the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# wine keeps its Windows installation, the prefix, in the build folder, not
# in the home folder, and writes nothing of its own to standard error:
# the end-to-end tests check that the tool writes nothing there.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all
                                    WINEDLLOVERRIDES=mscoree,mshtml= wine)
endif()

# The packages of this build (the compiler, wine, the sources of oneTBB's
# and googletest's builds) are checked, and with HAUFZAHL_INSTALL_PACKAGES
# installed, before project() looks at the compiler. They stand in for the
# groups of the build's options. The try_compile() projects read this file
# again and check nothing, and so does oneTBB's build, which says so.
set(HAUFZAHL_CROSS_PACKAGE_GROUP cross-windows)
get_property(haufzahl_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT haufzahl_in_try_compile AND NOT HAUFZAHL_PACKAGES_CHECKED)
  include(${CMAKE_CURRENT_LIST_DIR}/DebianPackages.cmake)
  haufzahl_require_debian_packages(${HAUFZAHL_CROSS_PACKAGE_GROUP})
endif()
