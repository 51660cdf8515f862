# SPDX-License-Identifier: MIT
# Builds the Windows zip and checks its files: the texts are written for
# Windows (UTF-16LE with a byte order mark, CR LF line ends), the read-mes
# are the manual pages rendered for it, every part linked into the tool has
# its licence there, and the tool needs no DLL but Windows's own: the C++
# runtime and the threads are linked in.
#   cmake -DBUILD_DIR=... -DOUT=... -DVERSION=... -P check_zip.cmake
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND cpack -G ZIP -B "${OUT}" --config "${BUILD_DIR}/CPackConfig.cmake"
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
set(zip "${OUT}/haufzahl-${VERSION}-win64.zip")
if(NOT status EQUAL 0 OR NOT EXISTS "${zip}")
  message(FATAL_ERROR "cpack failed: ${status}\n${log}")
endif()
file(ARCHIVE_EXTRACT INPUT "${zip}" DESTINATION "${OUT}/unpacked")
file(GLOB_RECURSE files RELATIVE "${OUT}/unpacked" "${OUT}/unpacked/*")
list(SORT files)
set(folder haufzahl-${VERSION}-win64)
set(expected
    ${folder}/LICENSE-GCC-runtime.txt
    ${folder}/LICENSE-mingw-w64.txt
    ${folder}/LICENSE-oneTBB.txt
    ${folder}/LICENSE.txt
    ${folder}/LIESMICH.txt
    ${folder}/README.txt
    ${folder}/THIRD-PARTY-oneTBB.txt
    ${folder}/haufzahl.exe)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the zip holds\n  ${files}\ninstead of\n  ${expected}")
endif()

# Each text, read in its UTF-16 code units, as file(READ) would drop the
# CR of a CR LF; and as UTF-8, to be searched.
foreach(file IN LISTS files)
  if(NOT file MATCHES "\\.txt$")
    continue()
  endif()
  get_filename_component(name "${file}" NAME)
  file(READ "${OUT}/unpacked/${file}" bytes HEX)
  execute_process(COMMAND iconv -f UTF-16LE -t UTF-8 "${OUT}/unpacked/${file}"
                  OUTPUT_FILE "${OUT}/${name}.utf8" RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT bytes MATCHES "^fffe")
    message(FATAL_ERROR "${file} is not UTF-16LE with a byte order mark")
  endif()
  string(REGEX REPLACE "(....)" "\\1 " units "${bytes}")
  string(REPLACE "0d00 0a00 " "" units "${units}")
  if(units MATCHES "(^| )(0d00|0a00) ")
    message(FATAL_ERROR "${file} has a line end other than CR LF")
  endif()
  if(units MATCHES "(^| )(0800|1b00) ")
    message(FATAL_ERROR "${file} holds a backspace or an escape: groff's markup")
  endif()
  file(READ "${OUT}/${name}.utf8" "text_${name}")
endforeach()

# What a text must hold ("file:phrase") or must not ("file!phrase"): each
# licence, and the manual pages rendered for Windows, whose umlauts come
# through and which leave out what only Linux has.
set(phrases
    "LICENSE.txt:MIT License"
    "LICENSE-oneTBB.txt:Apache License"
    "THIRD-PARTY-oneTBB.txt:Intel(R) Instrumentation and Tracing Technology"
    "LICENSE-GCC-runtime.txt:GCC RUNTIME LIBRARY EXCEPTION"
    "LICENSE-GCC-runtime.txt: - libstdc++-v3"
    "LICENSE-GCC-runtime.txt:GNU GENERAL PUBLIC LICENSE"
    "LICENSE-GCC-runtime.txt:Version 3, 29 June 2007"
    "LICENSE-mingw-w64.txt:Files: mingw-w64-libraries/winpthreads/*"
    "LICENSE-mingw-w64.txt:Files: mingw-w64-crt/crt/*"
    "LICENSE-mingw-w64.txt:Rico Schüller"
    "README.txt:$LASTEXITCODE"
    "README.txt:chcp 65001"
    "README.txt!seccomp"
    "README.txt!/dev/"
    "README.txt!taskset"
    "LIESMICH.txt:gezählten"
    "LIESMICH.txt:$LASTEXITCODE"
    "LIESMICH.txt:chcp 65001"
    "LIESMICH.txt!seccomp"
    "LIESMICH.txt!/dev/"
    "LIESMICH.txt!taskset")
foreach(entry IN LISTS phrases)
  string(REGEX MATCH "^[^:!]+" name "${entry}")
  string(LENGTH "${name}" length)
  string(SUBSTRING "${entry}" ${length} 1 rule)
  math(EXPR length "${length} + 1")
  string(SUBSTRING "${entry}" ${length} -1 phrase)
  string(FIND "${text_${name}}" "${phrase}" found)
  if(rule STREQUAL ":" AND found EQUAL -1)
    message(FATAL_ERROR "${name} does not hold '${phrase}'")
  elseif(rule STREQUAL "!" AND NOT found EQUAL -1)
    message(FATAL_ERROR "${name} holds '${phrase}'")
  endif()
endforeach()

execute_process(COMMAND x86_64-w64-mingw32-objdump -p "${OUT}/unpacked/${folder}/haufzahl.exe"
                OUTPUT_VARIABLE headers RESULT_VARIABLE status)
string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${headers}")
if(NOT status EQUAL 0 OR NOT dlls)
  message(FATAL_ERROR "objdump could not read the tool's imports (${status})")
endif()
foreach(dll IN LISTS dlls)
  string(TOLOWER "${dll}" name)
  if(NOT name MATCHES "^dll name: (kernel32|msvcrt|advapi32|user32|shell32|ws2_32|ntdll)\\.dll$")
    message(FATAL_ERROR "haufzahl.exe needs a DLL that Windows does not have: ${dll}")
  endif()
endforeach()
