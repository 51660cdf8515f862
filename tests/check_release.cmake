# SPDX-License-Identifier: MIT
# Builds the release twice, in two folders, and packages both: the packages
# must be the same bytes, lintian must find nothing to warn of, and the
# binary must carry the hardening of Debian's own packages.
#   cmake -DSOURCE_DIR=... -DOUT=... -DWERROR=... -P check_release.cmake
file(REMOVE_RECURSE "${OUT}")

include(${CMAKE_CURRENT_LIST_DIR}/checked_run.cmake)

foreach(n 1 2)
  run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${OUT}/build-${n}" -G Ninja -DCMAKE_BUILD_TYPE=Release
      -DHAUFZAHL_TESTS=OFF -DHAUFZAHL_WERROR=${WERROR})
  run(${CMAKE_COMMAND} --build "${OUT}/build-${n}")
  run(cpack -G DEB -B "${OUT}/package-${n}" --config "${OUT}/build-${n}/CPackConfig.cmake")
  file(GLOB deb "${OUT}/package-${n}/*.deb")
  file(SHA256 "${deb}" sum)
  list(APPEND debs "${deb}")
  list(APPEND sums "${sum}")
endforeach()
list(GET sums 0 first_sum)
list(GET sums 1 second_sum)
if(NOT first_sum STREQUAL second_sum)
  message(FATAL_ERROR "two builds gave different packages: ${debs}")
endif()
list(GET debs 0 deb)
message(STATUS "package ${deb}: sha256 ${first_sum}")

run(lintian --fail-on error,warning --display-info "${deb}")
message(STATUS "lintian: ${output}")
if(output MATCHES "(^|\n)[EW]: ")
  message(FATAL_ERROR "lintian: ${output}")
endif()

# The installed binary: PIE, RELRO with BIND_NOW, and the stack protector.
run(dpkg-deb -x "${deb}" "${OUT}/unpacked")
set(binary "${OUT}/unpacked/usr/bin/haufzahl")
run(readelf -h "${binary}")
if(NOT output MATCHES "Type: +DYN")
  message(FATAL_ERROR "not a position-independent executable:\n${output}")
endif()
run(readelf -d "${binary}")
if(NOT output MATCHES "BIND_NOW" OR NOT output MATCHES "Flags: NOW PIE")
  message(FATAL_ERROR "not linked with -z now:\n${output}")
endif()
run(readelf -lW "${binary}")
if(NOT output MATCHES "GNU_RELRO")
  message(FATAL_ERROR "no RELRO segment:\n${output}")
endif()
run(readelf --dyn-syms -W "${binary}")
if(NOT output MATCHES "__stack_chk_fail")
  message(FATAL_ERROR "no stack protector:\n${output}")
endif()
# Fortified calls need a destination whose size the compiler knows; every
# copy here goes to a heap buffer, so what is checked is that the sources
# were compiled with _FORTIFY_SOURCE.
file(READ "${OUT}/build-1/compile_commands.json" commands)
string(REGEX MATCHALL "\"command\": \"[^\"]*src/([a-z_]+/)?[a-z0-9_]+\\.cpp\"" source_commands
                     "${commands}")
foreach(command IN LISTS source_commands)
  if(NOT command MATCHES "-D_FORTIFY_SOURCE=2" OR NOT command MATCHES "-fstack-protector-strong"
     OR NOT command MATCHES "-fstack-clash-protection")
    message(FATAL_ERROR "compiled without the hardening flags: ${command}")
  endif()
endforeach()
list(LENGTH source_commands compiled)
if(compiled EQUAL 0)
  message(FATAL_ERROR "no compile commands found")
endif()
message(STATUS "hardened: PIE, RELRO, BIND_NOW, stack protector; ${compiled} sources fortified")
