# SPDX-License-Identifier: MIT
# The Debian packages a build needs: the groups of
# packaging/debian-packages.txt, checked and installed by
# packaging/install-debian-packages, the one installer of the project.
#
# A configuration checks that the packages of the groups its options need
# are installed. Those that are missing it names, and stops: a plain
# configure changes nothing on the machine. With HAUFZAHL_INSTALL_PACKAGES
# (which the release and test presets turn on, so that the README's
# quick-start commands set up a fresh machine) the installer installs them
# instead. A cross build's toolchain file checks its group this way before
# project() looks at the compiler, which the group brings.

option(HAUFZAHL_INSTALL_PACKAGES
       "Install missing Debian packages with apt-get (as root, or with sudo -n)" OFF)
get_filename_component(HAUFZAHL_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR}/../packaging ABSOLUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                       ${HAUFZAHL_PACKAGING_DIR}/debian-packages.txt)

# haufzahl_require_debian_packages(<group>...)
function(haufzahl_require_debian_packages)
  set(check --check)
  if(HAUFZAHL_INSTALL_PACKAGES)
    set(check "")
  endif()
  execute_process(COMMAND ${HAUFZAHL_PACKAGING_DIR}/install-debian-packages ${check} ${ARGN}
                  RESULT_VARIABLE status ERROR_VARIABLE problem)
  if(status EQUAL 0)
    return()
  endif()
  if(NOT HAUFZAHL_INSTALL_PACKAGES)
    string(APPEND problem "Configure with -DHAUFZAHL_INSTALL_PACKAGES=ON to have them installed.")
  endif()
  message(FATAL_ERROR "${problem}")
endfunction()
