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
               "Description: Collapses runs")
  if(NOT fields MATCHES "${wanted}")
    message(FATAL_ERROR "package field missing: ${wanted}\n${fields}")
  endif()
endforeach()
foreach(wanted "usr/bin/haufzahl" "usr/share/man/man1/haufzahl.1.gz"
               "usr/share/man/de/man1/haufzahl.1.gz" "usr/share/doc/haufzahl/copyright"
               "usr/share/doc/haufzahl/changelog.gz")
  if(NOT contents MATCHES "${wanted}")
    message(FATAL_ERROR "package lacks ${wanted}\n${contents}")
  endif()
endforeach()
