# SPDX-License-Identifier: MIT
# Installs the Debian packages that a build needs and the machine lacks, so
# that a fresh machine needs nothing but cmake, ninja, a compiler and git.
# With apt-get the missing packages are installed (as root, or through
# sudo); where there is no apt-get, they are named and the configuration
# stops. HAUFZAHL_INSTALL_PACKAGES=OFF leaves the machine alone.

option(HAUFZAHL_INSTALL_PACKAGES "Install missing Debian packages with apt-get" ON)

function(haufzahl_require_debian_packages)
  find_program(HAUFZAHL_DPKG_QUERY dpkg-query)
  if(NOT HAUFZAHL_DPKG_QUERY)
    return()  # not Debian: the find_package() calls say what is missing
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
  list(JOIN missing " " missing_text)
  find_program(HAUFZAHL_APT_GET apt-get)
  if(NOT HAUFZAHL_INSTALL_PACKAGES OR NOT HAUFZAHL_APT_GET)
    message(FATAL_ERROR "This build needs the Debian packages: ${missing_text}")
  endif()
  set(as_root "")
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT uid STREQUAL "0")
    find_program(HAUFZAHL_SUDO sudo)
    if(NOT HAUFZAHL_SUDO)
      message(FATAL_ERROR "This build needs the Debian packages: ${missing_text} "
                          "(install them as root: apt-get install ${missing_text})")
    endif()
    set(as_root ${HAUFZAHL_SUDO})
  endif()
  message(STATUS "Installing the missing Debian packages: ${missing_text}")
  execute_process(COMMAND ${as_root} ${HAUFZAHL_APT_GET} update -qq RESULT_VARIABLE updated)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEBIAN_FRONTEND=noninteractive ${as_root} ${HAUFZAHL_APT_GET}
            install -y -qq --no-install-recommends ${missing}
    RESULT_VARIABLE installed)
  if(NOT installed EQUAL 0)
    message(FATAL_ERROR "Could not install the Debian packages: ${missing_text}")
  endif()
endfunction()
