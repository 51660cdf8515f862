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

# haufzahl.exe exports nothing, though oneTBB marks its functions for export.
if(NOT headers MATCHES "Entry 0 0+ 0+ Export Directory")
  string(REGEX MATCH "Export Address Table[ \t]+[0-9a-f]+" exports "${headers}")
  message(FATAL_ERROR "haufzahl.exe has an export table (${exports})")
endif()

# Its resources, as windres reads them back, hold its manifest and its
# version, described in German and in English. windres writes a character
# beyond ASCII as the octal escape of its UTF-16 code (ä is \344) and
# doubles the quotes within a string.
set(exe "${OUT}/unpacked/${folder}/haufzahl.exe")
execute_process(COMMAND x86_64-w64-mingw32-windres -i "${exe}" -O rc OUTPUT_VARIABLE resources
                ERROR_VARIABLE problem RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windres could not read the resources of haufzahl.exe (${status}): ${problem}")
endif()

# The part of the resources from `opening` to the line `closing` after it,
# `what` in the messages, which must hold each of the texts that follow.
function(expect_resource what opening closing)
  string(FIND "${resources}" "${opening}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "haufzahl.exe has no ${what}; windres reads:\n${resources}")
  endif()
  string(SUBSTRING "${resources}" ${start} -1 part)
  string(FIND "${part}" "\n${closing}\n" end)
  string(SUBSTRING "${part}" 0 ${end} part)
  string(REPLACE "\"\"" "\"" part "${part}")
  foreach(text IN LISTS ARGN)
    string(FIND "${part}" "${text}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "the ${what} of haufzahl.exe lacks\n  ${text}\nin\n${part}")
    endif()
  endforeach()
endfunction()

# The application manifest, resource 1 of type 24 (RT_MANIFEST).
expect_resource(
  manifest "\n1 24 " "END" [[<requestedExecutionLevel level="asInvoker"]]
  [[<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>]]
  [[<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>]] # Windows 7
  [[<supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>]] # Windows 8
  [[<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>]] # Windows 8.1
  [[<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>]]) # Windows 10 and 11

string(REPLACE "." ", " numbers "${VERSION}")
expect_resource(version "\n1 VERSIONINFO" "END" "FILEVERSION ${numbers}, 0"
                "PRODUCTVERSION ${numbers}, 0" [[VALUE "Translation", 0x407, 1200, 0x409, 1200]])
# The version's strings in one language, the block `code`.
function(expect_strings code description licence)
  expect_resource(
    "strings ${code}" "BLOCK \"${code}\"" "    END" "VALUE \"FileDescription\", ${description}"
    "VALUE \"FileVersion\", \"${VERSION}\"" "VALUE \"ProductVersion\", \"${VERSION}\""
    [[VALUE "ProductName", "haufzahl"]] [[VALUE "OriginalFilename", "haufzahl.exe"]]
    [[VALUE "LegalCopyright", "Copyright (c) ]] "; ${licence}\"")
endfunction()
expect_strings(
  040704B0
  [[L"Fasst Folgen von Zeilen mit gleichem drittem Feld zu gez\344hlten S\344tzen zusammen"]]
  MIT-Lizenz)
expect_strings(040904B0
               [["Collapses runs of lines with the same third field into counted records"]]
               "MIT License")

# Windows reads the same version: under wine (-DWINE_RUN=, a script that
# runs its arguments there), its script host asks GetFileVersionInfo(). The
# names are relative: a full name of this machine is none that Windows knows.
file(WRITE "${OUT}/version.js" "WScript.Echo(new ActiveXObject('Scripting.FileSystemObject')"
                               ".GetFileVersion(WScript.Arguments(0)));\n")
execute_process(COMMAND "${WINE_RUN}" cscript //nologo version.js unpacked/${folder}/haufzahl.exe
                WORKING_DIRECTORY "${OUT}" OUTPUT_VARIABLE seen ERROR_VARIABLE seen)
string(STRIP "${seen}" seen)
if(NOT seen STREQUAL "${VERSION}.0")
  message(FATAL_ERROR "Windows reads the version of haufzahl.exe as \"${seen}\"")
endif()
