# SPDX-License-Identifier: MIT
# Compile and link flags: the optimization, the hardening, the warnings,
# the sanitizers, and the packager's flags last.
# The flags of a compile line: CMake's (CMAKE_CXX_FLAGS and those of the
# build type, for Release -O3 -DNDEBUG), then the project's below, then the
# sanitizers', then the packager's.
#
# Optimization in Release: the targets of the counting code, which set
# the property HAUFZAHL_HOT_CODE (cmake/Libraries.cmake), at -O3, where it
# counts measurably faster; everything else at -O2, as Debian builds its
# packages. A property, not target_compile_options(), so that the flag
# stays ahead of the packager's, which come last and win.
define_property(TARGET PROPERTY HAUFZAHL_HOT_CODE BRIEF_DOCS "Built at -O3 in Release")
add_compile_options(
  "$<$<CONFIG:Release>:$<IF:$<BOOL:$<TARGET_PROPERTY:HAUFZAHL_HOT_CODE>>,-O3,-O2>>")

# Release builds are hardened as Debian builds its packages with all
# hardening on, and map the source and build folders out of the binary, so
# that two builds of one commit give the same bytes.
option(HAUFZAHL_HARDEN "Build Release with Debian's hardening flags" ON)
if(HAUFZAHL_HARDEN)
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  set(hardening -fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  # mingw-w64's compiler fails with an internal error on stack clash
  # protection together with Windows's unwinding (SEH).
  if(NOT WIN32)
    list(APPEND hardening -fstack-clash-protection)
  endif()
  check_cxx_compiler_flag(-fcf-protection haufzahl_has_cf_protection)
  if(haufzahl_has_cf_protection)
    list(APPEND hardening -fcf-protection)
  else()
    # ARM64's counterpart of x86's CET: signed return addresses (PAC) and
    # branch target landing pads (BTI).
    check_cxx_compiler_flag(-mbranch-protection=standard haufzahl_has_branch_protection)
    if(haufzahl_has_branch_protection)
      list(APPEND hardening -mbranch-protection=standard)
    endif()
  endif()
  list(APPEND hardening -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
       -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
  add_compile_options("$<$<CONFIG:Release>:${hardening}>")
  # PE files have no RELRO; their linker makes them relocatable with a
  # non-executable stack and heap (ASLR, DEP) by default.
  if(NOT WIN32)
    add_link_options("$<$<CONFIG:Release>:LINKER:-z,relro;LINKER:-z,now>")
  else()
    # mingw-w64's C library lacks the stack protector's and the fortified
    # functions; given the flag, the compiler links them from its libssp.
    add_link_options("$<$<CONFIG:Release>:-fstack-protector-strong>")
  endif()
endif()

# Every target of the project links this: the warnings, and C++20 as the
# least standard.
add_library(haufzahl_warnings INTERFACE)
target_compile_options(haufzahl_warnings INTERFACE -Wall -Wextra -Wpedantic
                                                   $<$<BOOL:${HAUFZAHL_WERROR}>:-Werror>)
target_compile_features(haufzahl_warnings INTERFACE cxx_std_20)

if(HAUFZAHL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(HAUFZAHL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

separate_arguments(packager_compile_flags UNIX_COMMAND "${HAUFZAHL_PACKAGER_CXXFLAGS}")
separate_arguments(packager_link_flags UNIX_COMMAND "${HAUFZAHL_PACKAGER_LDFLAGS}")
add_compile_options(${packager_compile_flags})
add_link_options(${packager_link_flags})
