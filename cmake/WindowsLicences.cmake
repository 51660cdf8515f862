# SPDX-License-Identifier: MIT
# The licences of the toolchain's libraries that haufzahl.exe links
# statically, for the Windows package. They come from the copyright files
# of the Debian packages that installed the libraries the compiler links:
#   - mingw-w64's (libpthread.a, which is winpthreads, and the C runtime's
#     start-up code and libraries): the whole file, as its parts are under
#     several licences (HAUFZAHL_MINGW_LICENCE);
#   - GCC's (libstdc++, libgcc, libssp: GPLv3 with the GCC Runtime Library
#     Exception): the list of the libraries the exception covers and the
#     exception itself, cut from the file, with the GPLv3 that it amends
#     (HAUFZAHL_GCC_RUNTIME_LICENCE, written into <build>/licences).
# A file or a passage that is missing fails the configuration.

# The copyright file of the Debian package that holds `library` as the
# compiler finds it.
function(haufzahl_copyright_of library result)
  # The compiler prints the bare name of a library it does not find.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}")
    message(FATAL_ERROR "Licences for Windows: the compiler finds no ${library}")
  endif()
  get_filename_component(path "${path}" REALPATH)
  # "package: path", or "package:architecture: path".
  execute_process(COMMAND dpkg-query -S "${path}" OUTPUT_VARIABLE owner RESULT_VARIABLE status
                  ERROR_QUIET)
  string(REGEX REPLACE "[:,].*" "" package "${owner}")
  set(copyright /usr/share/doc/${package}/copyright)
  if(NOT status EQUAL 0 OR NOT package OR NOT EXISTS ${copyright})
    message(FATAL_ERROR "Licences for Windows: no copyright file of a Debian package for "
                        "${library} (${path}, package '${package}')")
  endif()
  set(${result} ${copyright} PARENT_SCOPE)
endfunction()

# The passage of `text` that `pattern` matches; `file` names where it was
# looked for.
function(haufzahl_passage text pattern file result)
  string(REGEX MATCH "${pattern}" passage "${text}")
  if(NOT passage)
    message(FATAL_ERROR "Licences for Windows: ${file} has no passage that matches '${pattern}'")
  endif()
  set(${result} "${passage}" PARENT_SCOPE)
endfunction()

function(haufzahl_windows_licences)
  haufzahl_copyright_of(libpthread.a mingw)
  haufzahl_copyright_of(libstdc++.a gcc)
  set(gpl /usr/share/common-licenses/GPL-3)
  if(NOT EXISTS ${gpl})
    message(FATAL_ERROR "Licences for Windows: ${gpl} is missing")
  endif()
  file(READ ${gcc} text)
  # The paragraph that names the exception, and its list of libraries: an
  # item starts with " - ", and its further lines with three spaces.
  set(paragraph "The following runtime libraries are licensed[^\n]*\n([^\n]+\n)*")
  set(items "( - [^\n]*\n(   [^\n]*\n)*)+")
  haufzahl_passage("${text}" "${paragraph}\n${items}" ${gcc} libraries)
  # From its title to its last sentence.
  haufzahl_passage("${text}" "GCC RUNTIME LIBRARY EXCEPTION\n.*requirements of the license of GCC\\."
                   ${gcc} exception)
  file(READ ${gpl} licence)
  set(folder ${PROJECT_BINARY_DIR}/licences)
  file(WRITE ${folder}/gcc-runtime.new "${libraries}\n\n${exception}\n\n\n${licence}")
  # Rewritten only when it changes, so that a new configuration does not
  # rebuild what is made from it.
  file(COPY_FILE ${folder}/gcc-runtime.new ${folder}/gcc-runtime ONLY_IF_DIFFERENT)
  set(HAUFZAHL_MINGW_LICENCE ${mingw} PARENT_SCOPE)
  set(HAUFZAHL_GCC_RUNTIME_LICENCE ${folder}/gcc-runtime PARENT_SCOPE)
endfunction()
