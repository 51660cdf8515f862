# SPDX-License-Identifier: MIT
# What is installed, and the packages: the Debian package, the Windows zip
# and the source tarball (CPack).

if(WIN32)
  # One folder, written for Windows users: the tool, a read-me in English and
  # in German (the manual pages as rendered for Windows), and the licences of
  # the tool and of everything linked into it. Every text is a .txt file in
  # UTF-16LE with CR LF line ends (cmake/windows_text.cmake).
  include(WindowsLicences)
  haufzahl_windows_licences()
  find_program(HAUFZAHL_GROFF groff REQUIRED)
  find_program(HAUFZAHL_ICONV iconv REQUIRED)
  set(windows_texts "")
  function(haufzahl_windows_text source name)
    set(text ${PROJECT_BINARY_DIR}/windows/${name})
    add_custom_command(
      OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -DICONV=${HAUFZAHL_ICONV} -DINPUT=${source} -DOUTPUT=${text} -P
              ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
      DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
      VERBATIM)
    set(windows_texts ${windows_texts} ${text} PARENT_SCOPE)
  endfunction()
  # A manual page as rendered for Windows (groff -rWindows=1): in ISO
  # 8859-1, whose characters every Windows console font has, and without
  # groff's overstriking.
  function(haufzahl_windows_manual page name)
    set(rendered ${PROJECT_BINARY_DIR}/windows/${name}.latin1)
    add_custom_command(
      OUTPUT ${rendered}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/windows
      COMMAND sh -c "\"$0\" -k -man -rWindows=1 -Tlatin1 -P-cbou \"$1\" > \"$2\"" ${HAUFZAHL_GROFF}
              ${page} ${rendered}
      DEPENDS ${page}
      VERBATIM)
    haufzahl_windows_text(${rendered} ${name}.txt)
    set(windows_texts ${windows_texts} PARENT_SCOPE)
  endfunction()
  haufzahl_windows_manual(${PROJECT_BINARY_DIR}/man/man1/haufzahl.1 README)
  haufzahl_windows_manual(${PROJECT_BINARY_DIR}/man/de/man1/haufzahl.1 LIESMICH)
  haufzahl_windows_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
  haufzahl_windows_text(${HAUFZAHL_TBB_LICENCE} LICENSE-oneTBB.txt)
  haufzahl_windows_text(${HAUFZAHL_TBB_NOTICES} THIRD-PARTY-oneTBB.txt)
  haufzahl_windows_text(${HAUFZAHL_GCC_RUNTIME_LICENCE} LICENSE-GCC-runtime.txt)
  haufzahl_windows_text(${HAUFZAHL_MINGW_LICENCE} LICENSE-mingw-w64.txt)
  add_custom_target(windows_texts ALL DEPENDS ${windows_texts})
  # oneTBB's licence texts come with its source, which its build fetches.
  add_dependencies(windows_texts onetbb)
  install(TARGETS haufzahl RUNTIME DESTINATION .)
  install(FILES ${windows_texts} DESTINATION .)
else()
  install(TARGETS haufzahl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A module is data to the loader, not a program: 0644, as Debian has it.
  install(TARGETS haufzahl_parallel_module LIBRARY DESTINATION ${HAUFZAHL_MODULE_DIR}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  install(FILES ${PROJECT_BINARY_DIR}/man/man1/haufzahl.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/man/de/man1/haufzahl.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/de/man1)
  install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
set(CPACK_PACKAGE_NAME haufzahl)
set(CPACK_PACKAGE_VENDOR "haufzahl developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HAUFZAHL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Windows: a zip, haufzahl-<version>-win64.zip (`cpack --preset windows`).
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME haufzahl-${PROJECT_VERSION}-win64)
endif()
# The long description, in lines of at most 80 bytes; the synopsis is the
# project's description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "haufzahl reads a tab-separated source file of three-field lines and
writes a target file in which every run of consecutive lines sharing the
third field becomes one record with the length of the run.
.
It follows DOS text-mode rules (CR LF written, CR LF or LF read, Ctrl-Z
ends the input), counts large files on several threads in bounded memory,
and prints its messages in German.")
# The package's time stamps: SOURCE_DATE_EPOCH when the packager sets it,
# else the time of the last commit, else that of this file (in a tarball).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(haufzahl_source_date $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(
    COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE haufzahl_source_date
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT haufzahl_source_date MATCHES "^[0-9]+$")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt haufzahl_source_date "%s" UTC)
  endif()
endif()
# The source tarball: `cmake --build --preset release --target package_source`.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME haufzahl-${PROJECT_VERSION})
include(RegexQuote)
haufzahl_regex_quote(source_folder_pattern "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES "^${source_folder_pattern}/build/" "^${source_folder_pattern}/\\.git/"
                              "^${source_folder_pattern}/\\.gitignore$" "^${source_folder_pattern}/\\.cache/")
cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${PROJECT_BINARY_DIR}" NORMALIZE binary_inside)
if(binary_inside AND NOT PROJECT_BINARY_DIR STREQUAL PROJECT_SOURCE_DIR)
  haufzahl_regex_quote(binary_folder_pattern "${PROJECT_BINARY_DIR}")
  list(APPEND CPACK_SOURCE_IGNORE_FILES "^${binary_folder_pattern}/")
endif()
configure_file(packaging/cpack_options.cmake.in ${PROJECT_BINARY_DIR}/cpack_options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_options.cmake)
# A cross build's package is for the target's architecture, and
# dpkg-shlibdeps reads its binary as that architecture's.
if(HAUFZAHL_DEBIAN_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${HAUFZAHL_DEBIAN_ARCHITECTURE})
  configure_file(cmake/cpack_cross_options.cmake.in ${PROJECT_BINARY_DIR}/cpack_cross_options.cmake
                 @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_cross_options.cmake)
endif()
# CPack writes the values into its configuration files escaped, so that they
# read back as they are set here: the ignore patterns' "\\." included.
set(CPACK_VERBATIM_VARIABLES TRUE)
include(CPack)
