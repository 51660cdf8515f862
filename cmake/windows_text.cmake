# SPDX-License-Identifier: MIT
# Writes a text file of the Windows package: UTF-16LE with a byte order
# mark, and CR LF line ends. Notepad, PowerShell's Get-Content and cmd's
# `type` all read the mark and show every character right, whatever the
# console's code page; `type` shows UTF-8 in the code page of a German
# console (850) as bytes, "gezählt" as "gez├ñhlt". The input is UTF-8, or,
# where it is not valid UTF-8, ISO 8859-1.
#   cmake -DICONV=... -DINPUT=... -DOUTPUT=... -P windows_text.cmake
execute_process(COMMAND "${ICONV}" -f UTF-8 -t UTF-8 "${INPUT}" OUTPUT_VARIABLE text
                RESULT_VARIABLE not_utf8 ERROR_QUIET)
if(not_utf8)
  execute_process(COMMAND "${ICONV}" -f ISO-8859-1 -t UTF-8 "${INPUT}" OUTPUT_VARIABLE text
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 byte_order_mark)
file(WRITE "${OUTPUT}.utf8" "${byte_order_mark}${text}")
execute_process(COMMAND "${ICONV}" -f UTF-8 -t UTF-16LE INPUT_FILE "${OUTPUT}.utf8"
                OUTPUT_FILE "${OUTPUT}" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${OUTPUT}.utf8")
