# SPDX-License-Identifier: MIT
# Builds the Debian package and checks its name, fields and files.
#   cmake -DBUILD_DIR=... -DOUT=... -DVERSION=... -P check_package.cmake
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND cpack -G DEB -B "${OUT}" --config "${BUILD_DIR}/CPackConfig.cmake"
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
file(GLOB packages "${OUT}/haufzahl_${VERSION}*.deb")
if(NOT status EQUAL 0 OR NOT packages)
  message(FATAL_ERROR "cpack failed: ${status}\n${log}")
endif()
list(GET packages 0 package)
execute_process(COMMAND dpkg-deb --field "${package}" Package Version Maintainer Depends Description
                OUTPUT_VARIABLE fields)
execute_process(COMMAND dpkg-deb --contents "${package}" OUTPUT_VARIABLE contents)
foreach(wanted "Package: haufzahl" "Version: ${VERSION}" "Maintainer: " "Depends: .*libc6"
               "Depends: .*libtbb12" "Description: Collapses runs")
  if(NOT fields MATCHES "${wanted}")
    message(FATAL_ERROR "package field missing: ${wanted}\n${fields}")
  endif()
endforeach()
foreach(wanted "usr/bin/haufzahl" "usr/lib/[a-z0-9_]+-linux-gnu[a-z]*/haufzahl/haufzahl-parallel.so"
               "usr/share/man/man1/haufzahl.1.gz"
               "usr/share/man/de/man1/haufzahl.1.gz" "usr/share/doc/haufzahl/copyright"
               "usr/share/doc/haufzahl/changelog.gz")
  if(NOT contents MATCHES "${wanted}")
    message(FATAL_ERROR "package lacks ${wanted}\n${contents}")
  endif()
endforeach()

# oneTBB is the module's library, not the tool's: a run on one thread does
# not load it.
file(REMOVE_RECURSE "${OUT}/unpacked")
execute_process(COMMAND dpkg-deb -x "${package}" "${OUT}/unpacked")
file(GLOB module "${OUT}/unpacked/usr/lib/*/haufzahl/haufzahl-parallel.so")
foreach(binary "${OUT}/unpacked/usr/bin/haufzahl" "${module}")
  execute_process(COMMAND readelf -dW "${binary}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
  if(NOT status EQUAL 0 OR NOT needed)
    message(FATAL_ERROR "readelf could not read ${binary}: ${status}")
  endif()
  if(binary STREQUAL module AND NOT needed MATCHES "libtbb")
    message(FATAL_ERROR "the module does not name oneTBB: ${needed}")
  elseif(NOT binary STREQUAL module AND needed MATCHES "libtbb")
    message(FATAL_ERROR "the tool itself names oneTBB: ${needed}")
  endif()
  if(dynamic MATCHES "RPATH|RUNPATH")
    message(FATAL_ERROR "${binary} carries a library search path:\n${dynamic}")
  endif()
endforeach()
