# SPDX-License-Identifier: MIT
# A packager's flags are read once, here, at the first configure: CXXFLAGS,
# then CPPFLAGS (which CMake does not read for C++; Debian's debhelper hands
# them to CMake builds the same way, after CXXFLAGS, and where CXXFLAGS
# holds them already, as under debhelper, they are not added twice), and
# LDFLAGS. They are kept in HAUFZAHL_PACKAGER_CXXFLAGS and
# HAUFZAHL_PACKAGER_LDFLAGS and go on every compile and link line after the
# project's own flags, so they win. CMake would take CXXFLAGS and LDFLAGS
# into CMAKE_CXX_FLAGS and its linker flags too, ahead of the project's
# flags, so they are taken out of its environment before project().
if(NOT DEFINED CACHE{HAUFZAHL_PACKAGER_CXXFLAGS})
  string(STRIP "$ENV{CXXFLAGS}" packager_flags)
  string(STRIP "$ENV{CPPFLAGS}" preprocessor_flags)
  string(FIND " ${packager_flags} " " ${preprocessor_flags} " found)
  if(found EQUAL -1)
    string(STRIP "${packager_flags} ${preprocessor_flags}" packager_flags)
  endif()
  set(HAUFZAHL_PACKAGER_CXXFLAGS "${packager_flags}"
      CACHE STRING "CXXFLAGS and CPPFLAGS of the first configure; they come last")
  string(STRIP "$ENV{LDFLAGS}" packager_flags)
  set(HAUFZAHL_PACKAGER_LDFLAGS "${packager_flags}"
      CACHE STRING "LDFLAGS of the first configure; they come last")
endif()
unset(ENV{CXXFLAGS})
unset(ENV{LDFLAGS})
