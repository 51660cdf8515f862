# SPDX-License-Identifier: MIT
# The Debian packages a build needs, read from packaging/debian-packages.txt.
#
# A configuration checks that the packages of the groups its options need
# are installed. Those that are missing it names, and stops: a plain
# configure changes nothing on the machine. With HAUFZAHL_INSTALL_PACKAGES
# (which the release and test presets turn on, so that the README's
# quick-start commands set up a fresh machine) it installs them with
# apt-get instead, as root or through `sudo -n`; where sudo would ask for
# a password, it names them and stops. Off Debian (no dpkg-query) nothing
# is checked, and the find_package() calls say what is missing.
#
# A package of another architecture than the machine's (`libtbb-dev:arm64`,
# for a cross build) needs dpkg to know that architecture. Where it does
# not yet, installing adds it (`dpkg --add-architecture`) and says so,
# before apt-get fetches the package lists; where it does, nothing is added.
# A cross build's toolchain file checks its packages this way before
# project() looks at the compiler, which they bring.

option(HAUFZAHL_INSTALL_PACKAGES
       "Install missing Debian packages with apt-get (as root, or with sudo -n)" OFF)
get_filename_component(HAUFZAHL_PACKAGE_LIST ${CMAKE_CURRENT_LIST_DIR}/../packaging/debian-packages.txt
                       ABSOLUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HAUFZAHL_PACKAGE_LIST})

# haufzahl_debian_packages(<out> <group>...): the packages of those groups.
function(haufzahl_debian_packages out)
  file(STRINGS ${HAUFZAHL_PACKAGE_LIST} lines)
  set(group "")
  set(packages "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line MATCHES "^\\[([a-z-]+)\\]$")
      set(group ${CMAKE_MATCH_1})
    elseif(line AND group IN_LIST ARGN)
      list(APPEND packages ${line})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES packages)
  set(${out} ${packages} PARENT_SCOPE)
endfunction()

# haufzahl_require_debian_packages(<package>...)
function(haufzahl_require_debian_packages)
  find_program(HAUFZAHL_DPKG_QUERY dpkg-query)
  if(NOT HAUFZAHL_DPKG_QUERY)
    return()
  endif()
  set(missing "")
  foreach(package IN LISTS ARGN)
    execute_process(
      COMMAND ${HAUFZAHL_DPKG_QUERY} -W -f=\${Status} ${package}
      OUTPUT_VARIABLE status
      ERROR_QUIET)
    if(NOT status MATCHES "install ok installed")
      list(APPEND missing ${package})
    endif()
  endforeach()
  if(NOT missing)
    return()
  endif()
  # The architectures of the missing packages that dpkg does not know yet.
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE native
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND dpkg --print-foreign-architectures OUTPUT_VARIABLE foreign
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\n" ";" foreign "${foreign}")
  set(new_architectures "")
  foreach(package IN LISTS missing)
    if(package MATCHES ":([a-z0-9-]+)$" AND NOT CMAKE_MATCH_1 STREQUAL native
       AND NOT CMAKE_MATCH_1 IN_LIST foreign)
      list(APPEND new_architectures ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES new_architectures)
  list(JOIN missing " " missing_text)
  set(add_text "")
  foreach(architecture IN LISTS new_architectures)
    string(APPEND add_text "dpkg --add-architecture ${architecture} && ")
  endforeach()
  if(new_architectures)
    string(APPEND add_text "apt-get update && ")
  endif()
  set(needs "This build needs Debian packages that are not installed: ${missing_text}\n"
            "Install them (as root: ${add_text}apt-get install ${missing_text})")
  if(NOT HAUFZAHL_INSTALL_PACKAGES)
    message(FATAL_ERROR ${needs} ", or configure with -DHAUFZAHL_INSTALL_PACKAGES=ON to have "
                        "that done.")
  endif()
  find_program(HAUFZAHL_APT_GET apt-get)
  if(NOT HAUFZAHL_APT_GET)
    message(FATAL_ERROR ${needs} "; there is no apt-get here.")
  endif()
  set(as_root "")
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT uid STREQUAL "0")
    find_program(HAUFZAHL_SUDO sudo)
    if(HAUFZAHL_SUDO)
      execute_process(COMMAND ${HAUFZAHL_SUDO} -n true RESULT_VARIABLE sudo_status OUTPUT_QUIET
                      ERROR_QUIET)
    endif()
    if(NOT HAUFZAHL_SUDO)
      message(FATAL_ERROR ${needs} "; there is no sudo here.")
    elseif(NOT sudo_status EQUAL 0)
      message(FATAL_ERROR ${needs} "; sudo would ask for a password.")
    endif()
    set(as_root ${HAUFZAHL_SUDO} -n)
  endif()
  foreach(architecture IN LISTS new_architectures)
    message(STATUS "Adding the architecture ${architecture} to dpkg, which its packages need: "
                   "dpkg --add-architecture ${architecture}")
    execute_process(COMMAND ${as_root} dpkg --add-architecture ${architecture}
                    RESULT_VARIABLE added)
    if(NOT added EQUAL 0)
      message(FATAL_ERROR ${needs} "; `dpkg --add-architecture ${architecture}` failed (${added}).")
    endif()
  endforeach()
  message(STATUS "Installing the missing Debian packages: ${missing_text}")
  execute_process(COMMAND ${as_root} ${HAUFZAHL_APT_GET} update -qq RESULT_VARIABLE updated)
  if(NOT updated EQUAL 0)
    message(FATAL_ERROR ${needs} "; `apt-get update` failed (${updated}).")
  endif()
  execute_process(
    COMMAND ${as_root} ${CMAKE_COMMAND} -E env DEBIAN_FRONTEND=noninteractive ${HAUFZAHL_APT_GET}
            install -y -qq --no-install-recommends ${missing}
    RESULT_VARIABLE installed)
  if(NOT installed EQUAL 0)
    message(FATAL_ERROR ${needs} "; `apt-get install` failed (${installed}).")
  endif()
endfunction()
