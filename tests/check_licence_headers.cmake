# SPDX-License-Identifier: MIT
# Fails when a source, build or script file lacks its licence line near
# its top (after a shebang); files that cannot hold one are in REUSE.toml.
#   cmake -DSOURCE_DIR=... -P check_licence_headers.cmake
# The policies of 3.25 keep GLOB_RECURSE from following symbolic links into
# folders: a build's wine prefix links its drive Z: to the root folder.
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE candidates RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
set(missing "")
foreach(file IN LISTS candidates)
  # The Debian changelog's format has no comments; REUSE.toml covers it.
  if(file MATCHES "^(build|\\.git|\\.cache)/" OR file MATCHES "/build/" OR file STREQUAL
                                                                      "packaging/changelog.in")
    continue()
  endif()
  get_filename_component(name "${file}" NAME)
  if(NOT (name MATCHES "\\.(cpp|h|cmake|py|awk|in|supp|1|toml|sh|bat|manifest)$" OR name MATCHES
          "^(CMakeLists\\.txt|run|install-debian-packages|\\.clang-format|\\.clang-tidy|\\.gitignore)$"))
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" head LIMIT_COUNT 3)
  if(NOT head MATCHES "SPDX-License-Identifier: MIT")
    list(APPEND missing "${file}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "no SPDX-License-Identifier line at the top of: ${missing}")
endif()
