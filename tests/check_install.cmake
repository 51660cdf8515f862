# SPDX-License-Identifier: MIT
# Installs the build tree into a fresh prefix and checks where the files land.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(expected bin/haufzahl share/man/man1/haufzahl.1.gz share/man/de/man1/haufzahl.1.gz
                 share/doc/haufzahl/copyright share/doc/haufzahl/changelog.gz)
  if(NOT EXISTS "${PREFIX}/${expected}")
    message(FATAL_ERROR "not installed: ${expected}")
  endif()
endforeach()
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
list(LENGTH installed count)
if(NOT count EQUAL 5)
  message(FATAL_ERROR "unexpected files installed: ${installed}")
endif()
