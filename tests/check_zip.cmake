# SPDX-License-Identifier: MIT
# Builds the Windows zip and checks its files, and that the tool in it needs
# no DLL but Windows's own: the C++ runtime and the threads are linked in.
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
set(expected ${folder}/LICENSE ${folder}/LICENSE-oneTBB.txt ${folder}/README.md
             ${folder}/THIRD-PARTY-oneTBB.txt ${folder}/haufzahl.de.txt ${folder}/haufzahl.exe
             ${folder}/haufzahl.txt)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the zip holds\n  ${files}\ninstead of\n  ${expected}")
endif()
file(READ "${OUT}/unpacked/${folder}/LICENSE-oneTBB.txt" licence LIMIT 200)
if(NOT licence MATCHES "Apache License")
  message(FATAL_ERROR "LICENSE-oneTBB.txt is not oneTBB's licence:\n${licence}")
endif()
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
