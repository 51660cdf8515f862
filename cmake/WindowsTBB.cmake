# SPDX-License-Identifier: MIT
# oneTBB for the Windows cross build. Debian has no Windows build of it, so
# the build makes one from Debian's source package (the version of Debian's
# own libtbb-dev), static, with the build's toolchain: an external project
# under <build>/onetbb, built once per build folder, in about twenty seconds,
# before anything that links it. Its download step fetches the source
# package with apt-get under an apt configuration of its own
# (cmake/onetbb_source.cmake). It is Apache-2.0 licensed, which lets the
# tool ship with it; its licence text goes into the Windows package beside
# the tool's (HAUFZAHL_TBB_LICENCE), and so do the notices of the
# third-party code in it (HAUFZAHL_TBB_NOTICES: the BSD licence of the ITT
# tracing hooks that the library has built in).
include(ExternalProject)

function(haufzahl_windows_tbb)
  set(folder ${PROJECT_BINARY_DIR}/onetbb)
  set(prefix ${folder}/install)
  # Its name carries the binary version of the library.
  set(library ${prefix}/lib/libtbb12.a)
  set(package onetbb)
  # One line for each architecture that has it installed.
  execute_process(COMMAND dpkg-query -W -f=\${source:Version}\n libtbb-dev
                  OUTPUT_VARIABLE version ERROR_QUIET)
  string(REGEX REPLACE "\n.*" "" version "${version}")
  if(version)
    set(package onetbb=${version})
  endif()
  ExternalProject_Add(
    onetbb
    PREFIX ${folder}
    DOWNLOAD_DIR ${folder}/download
    SOURCE_DIR ${folder}/source
    BINARY_DIR ${folder}/build
    INSTALL_DIR ${prefix}
    STAMP_DIR ${folder}/stamp
    DOWNLOAD_COMMAND ${CMAKE_COMMAND} -DAPT=${folder}/apt -DPACKAGE=${package} -DSOURCE=<SOURCE_DIR>
                     -P ${PROJECT_SOURCE_DIR}/cmake/onetbb_source.cmake
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DHAUFZAHL_PACKAGES_CHECKED=ON
               -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM} -DCMAKE_BUILD_TYPE=Release
               -DBUILD_SHARED_LIBS=OFF -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF -DTBBMALLOC_BUILD=OFF
               -DTBB_STRICT=OFF -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    LOG_DOWNLOAD ON
    LOG_CONFIGURE ON
    LOG_BUILD ON
    LOG_INSTALL ON
    LOG_OUTPUT_ON_FAILURE ON)
  # oneTBB's licence and notices, which come with its source.
  set(licence ${folder}/LICENSE.txt)
  set(notices ${folder}/third-party-programs.txt)
  ExternalProject_Add_Step(
    onetbb licences
    COMMENT "Taking the licence and notices of oneTBB from its source"
    COMMAND ${CMAKE_COMMAND} -E copy <SOURCE_DIR>/LICENSE.txt <SOURCE_DIR>/third-party-programs.txt
            ${folder}
    DEPENDEES download
    BYPRODUCTS ${licence} ${notices})
  # oneTBB marks its functions dllexport on mingw, built static as well, and
  # the linker copies every -export: directive of an object it links (its
  # .drectve section) into the program's export table: haufzahl.exe would
  # export those it links. GNU ld's options to keep symbols out of the table
  # (--exclude-all-symbols, --exclude-libs, --exclude-symbols) only touch
  # the exports it picks itself, not these. The library's directives are
  # all -export:, so their sections are taken out of it once it is
  # installed.
  ExternalProject_Add_Step(
    onetbb exports
    COMMENT "Removing the export directives of oneTBB"
    COMMAND ${CMAKE_OBJCOPY} --remove-section=.drectve ${library}
    DEPENDEES install
    BYPRODUCTS ${library})

  # The installed library, for the project to link. Its include folder is
  # made now, as an imported target's folders must exist when the build is
  # generated; the headers follow when oneTBB is installed. Whatever links
  # it is built after the external project.
  file(MAKE_DIRECTORY ${prefix}/include)
  add_library(TBB::tbb STATIC IMPORTED)
  set_target_properties(
    TBB::tbb PROPERTIES IMPORTED_LOCATION ${library} INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include
                        INTERFACE_LINK_LIBRARIES Threads::Threads)
  add_dependencies(TBB::tbb onetbb)
  set(HAUFZAHL_TBB_LICENCE ${licence} PARENT_SCOPE)
  set(HAUFZAHL_TBB_NOTICES ${notices} PARENT_SCOPE)
endfunction()
