# SPDX-License-Identifier: MIT
# Fails when a file of a folder of src/ includes one of a folder above it:
# the folders are layers, each built on those of lower rank only. A folder
# that is not in the list fails too, so that a new one is given its rank.
#   cmake -DSOURCE_DIR=... -P check_layers.cmake
set(ranks system:0 sandbox:1 scan:1 text:2 counting:3 parallel:4 plan:5 console:6)

function(rank_of folder out)
  foreach(entry IN LISTS ranks)
    if(entry MATCHES "^${folder}:([0-9]+)$")
      set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "src/${folder}/ has no rank among the layers: ${ranks}")
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*/*.h"
     "${SOURCE_DIR}/src/*/*.cpp")
set(reaching_up "")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder "${source}")
  rank_of(${folder} own)
  file(STRINGS "${SOURCE_DIR}/src/${source}" includes REGEX "^#include \"[a-z_]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" used "${line}")
    rank_of(${used} rank)
    if(NOT used STREQUAL folder AND NOT rank LESS own)
      list(APPEND reaching_up "src/${source} includes ${used}/")
    endif()
  endforeach()
endforeach()
if(reaching_up)
  list(JOIN reaching_up "\n  " text)
  message(FATAL_ERROR "files that include a folder above their own:\n  ${text}")
endif()
