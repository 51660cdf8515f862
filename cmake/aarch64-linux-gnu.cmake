# SPDX-License-Identifier: MIT
# Cross build for ARM64 Linux on Debian, with Debian's cross compiler and
# the arm64 builds of the libraries (multiarch packages, in
# /usr/lib/aarch64-linux-gnu). What it builds runs under qemu-aarch64 in
# user mode: ctest, gtest_discover_tests and the build's own generator of
# the sandbox filter put CMAKE_CROSSCOMPILING_EMULATOR in front of it.
#
#   cmake --workflow --preset arm64
#   cmake -S . -B build/arm64 -G Ninja --toolchain cmake/aarch64-linux-gnu.cmake
#
# qemu-aarch64 runs a program with the dynamic loader its ELF header names,
# /lib/ld-linux-aarch64.so.1, which libc6:arm64 puts there, and so with the
# C library of the multiarch packages it was linked against. (With -L
# /usr/aarch64-linux-gnu it would load the cross compiler's copy of the C
# library beside the multiarch libraries, two of them in one process.)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
endif()
# Programs (apt-get, dpkg, gzip, man) are the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The Debian architecture of the target: the package's, and the one
# dpkg-shlibdeps looks up the libraries of.
set(HAUFZAHL_DEBIAN_ARCHITECTURE arm64)

# The packages of this build, the compiler among them, are checked (and
# with HAUFZAHL_INSTALL_PACKAGES installed, adding arm64 to dpkg's
# architectures where it is missing) before project() looks at the
# compiler. They stand in for the groups of the build's options, whose
# libraries are the build machine's. The try_compile() projects read this
# file again and check nothing.
set(HAUFZAHL_CROSS_PACKAGE_GROUP cross-arm)
get_property(haufzahl_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT haufzahl_in_try_compile)
  include(${CMAKE_CURRENT_LIST_DIR}/DebianPackages.cmake)
  haufzahl_require_debian_packages(${HAUFZAHL_CROSS_PACKAGE_GROUP})
endif()
