# SPDX-License-Identifier: MIT
# Renders a manual page and fails on any warning of man or groff.
#   cmake -DMAN=... -DPAGE=... -P check_man.cmake
execute_process(COMMAND "${CMAKE_COMMAND}" -E env MANWIDTH=80 LC_ALL=C.UTF-8
                        "${MAN}" --warnings -E UTF-8 -l "${PAGE}"
                RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR NOT text MATCHES "haufzahl")
  message(FATAL_ERROR "man ${PAGE}: status ${status}\n${warnings}")
endif()
