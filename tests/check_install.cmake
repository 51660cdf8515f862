# SPDX-License-Identifier: MIT
# Installs the build tree into a fresh prefix and checks where the files land,
# and that the installed tool finds its parallel module there.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DMODULE=<its path in the prefix>
#         [-DEMULATOR=...] -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(expected bin/haufzahl ${MODULE} share/man/man1/haufzahl.1.gz
                 share/man/de/man1/haufzahl.1.gz share/doc/haufzahl/copyright
                 share/doc/haufzahl/changelog.gz)
  if(NOT EXISTS "${PREFIX}/${expected}")
    message(FATAL_ERROR "not installed: ${expected}")
  endif()
endforeach()
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
list(LENGTH installed count)
if(NOT count EQUAL 6)
  message(FATAL_ERROR "unexpected files installed: ${installed}")
endif()

# More than 8 MiB on two threads: the installed tool loads its module, and
# oneTBB with it (the loader names what it loads on standard error).
string(REPEAT "1\t\tx\t\tkey\n" 1000000 lines)
file(WRITE "${PREFIX}.source" "${lines}")
string(HEX "1\t\tx\t\t(1000000) key\r\n" expected)
foreach(threads 1 2)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env HAUFZAHL_THREADS=${threads} LD_DEBUG=files ${EMULATOR}
            "${PREFIX}/bin/haufzahl" "${PREFIX}.source" "${PREFIX}.target"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE loaded)
  file(READ "${PREFIX}.target" target HEX)
  if(NOT status EQUAL 0 OR NOT out MATCHES "fertig" OR NOT target STREQUAL expected)
    message(FATAL_ERROR "the installed tool failed on ${threads} threads: ${status}\n${out}")
  endif()
  if(threads EQUAL 1 AND loaded MATCHES "file=libtbb")
    message(FATAL_ERROR "the installed tool loaded oneTBB to count on one thread:\n${loaded}")
  elseif(threads EQUAL 2 AND NOT loaded MATCHES "file=libtbb")
    message(FATAL_ERROR "the installed tool did not load its module:\n${loaded}")
  endif()
endforeach()
file(REMOVE "${PREFIX}.source" "${PREFIX}.target")
