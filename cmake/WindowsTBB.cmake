# SPDX-License-Identifier: MIT
# oneTBB for the Windows cross build. Debian has no Windows build of it, so
# the configuration builds one from Debian's source package (the version
# of Debian's own libtbb-dev), static, with the build's toolchain, once per
# build folder: under <build>/onetbb, in about ten seconds. It is Apache-2.0
# licensed, which lets the tool ship with it; its licence text goes into
# the Windows package beside the tool's (HAUFZAHL_TBB_LICENCE), and so do
# the notices of the third-party code in it (HAUFZAHL_TBB_NOTICES: the
# BSD licence of the ITT tracing hooks that the library has built in).
#
# The source package is fetched with apt-get and an apt configuration of
# its own in that folder: the deb-src twins of the machine's own Debian
# sources, a package list of its own, and a cache of its own, so that the
# machine's apt setup stays as it is. apt checks the files against the
# signed release files as it does for every package.

function(haufzahl_run_step what log)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_FILE ${log} ERROR_FILE ${log}.err)
  if(NOT status EQUAL 0)
    file(READ ${log}.err details)
    message(FATAL_ERROR "oneTBB for Windows: ${what} failed (${status}); see ${log}:\n${details}")
  endif()
endfunction()

# The machine's apt sources of packages (`deb`, one-line or deb822), turned
# into those of source packages in `folder`.
function(haufzahl_source_lists folder)
  file(GLOB parts /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
  set(count 0)
  foreach(list IN ITEMS /etc/apt/sources.list LISTS parts)
    if(NOT EXISTS ${list})
      continue()
    endif()
    file(READ ${list} text)
    get_filename_component(name ${list} NAME)
    if(name MATCHES "\\.sources$")
      string(REGEX REPLACE "(^|\n)Types:[ \t]*deb[ \t]*(\n|$)" "\\1Types: deb-src\\2" text "${text}")
    else()
      string(REGEX REPLACE "(^|\n)[ \t]*deb[ \t]" "\\1deb-src " text "${text}")
    endif()
    math(EXPR count "${count} + 1")
    file(WRITE ${folder}/${count}-${name} "${text}")
  endforeach()
endfunction()

function(haufzahl_windows_tbb)
  set(folder ${PROJECT_BINARY_DIR}/onetbb)
  set(prefix ${folder}/install)
  if(NOT EXISTS ${prefix}/lib/cmake/TBB/TBBConfig.cmake OR NOT EXISTS ${folder}/LICENSE.txt
     OR NOT EXISTS ${folder}/third-party-programs.txt)
    message(STATUS "Building oneTBB for Windows from Debian's source package in ${folder}")
    file(REMOVE_RECURSE ${folder})
    file(MAKE_DIRECTORY ${folder}/apt/lists/partial ${folder}/apt/cache/archives/partial
         ${folder}/apt/sources.list.d)
    file(WRITE ${folder}/apt/sources.list "")
    haufzahl_source_lists(${folder}/apt/sources.list.d)
    set(apt apt-get -q -o Dir::Etc::SourceList=${folder}/apt/sources.list
            -o Dir::Etc::SourceParts=${folder}/apt/sources.list.d
            -o Dir::State::Lists=${folder}/apt/lists -o Dir::Cache=${folder}/apt/cache
            -o APT::Sandbox::User=root)
    # A source that cannot be reached is no failure as long as the one of
    # oneTBB can; `apt-get source` says so when it cannot.
    execute_process(COMMAND ${apt} update OUTPUT_FILE ${folder}/update.log
                    ERROR_FILE ${folder}/update.log.err)
    set(package onetbb)
    # One line for each architecture that has it installed.
    execute_process(COMMAND dpkg-query -W -f=\${source:Version}\n libtbb-dev
                    OUTPUT_VARIABLE version ERROR_QUIET)
    string(REGEX REPLACE "\n.*" "" version "${version}")
    if(version)
      set(package onetbb=${version})
    endif()
    haufzahl_run_step("fetching the source package ${package}" ${folder}/source.log
                      ${CMAKE_COMMAND} -E chdir ${folder} ${apt} source --download-only ${package})
    file(GLOB description ${folder}/onetbb_*.dsc)
    haufzahl_run_step("unpacking ${description}" ${folder}/unpack.log
                      dpkg-source -x ${description} ${folder}/source)
    haufzahl_run_step(
      "configuring it" ${folder}/configure.log
      ${CMAKE_COMMAND} -S ${folder}/source -B ${folder}/build -G ${CMAKE_GENERATOR}
      --toolchain ${CMAKE_TOOLCHAIN_FILE} -DHAUFZAHL_PACKAGES_CHECKED=ON
      -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM} -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
      -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF -DTBBMALLOC_BUILD=OFF -DTBB_STRICT=OFF
      -DCMAKE_INSTALL_PREFIX=${prefix})
    haufzahl_run_step("building it" ${folder}/build.log ${CMAKE_COMMAND} --build ${folder}/build
                      --target install)
    file(COPY_FILE ${folder}/source/LICENSE.txt ${folder}/LICENSE.txt)
    file(COPY_FILE ${folder}/source/third-party-programs.txt ${folder}/third-party-programs.txt)
  endif()
  # oneTBB marks its functions dllexport on mingw, built static as well, and
  # the linker copies every -export: directive of an object it links (its
  # .drectve section) into the program's export table: haufzahl.exe would
  # export those it links. GNU ld's options to keep symbols out of the table
  # (--exclude-all-symbols, --exclude-libs, --exclude-symbols) only touch
  # the exports it picks itself, not these. The library's directives are
  # all -export:, so their sections are taken out of it.
  file(GLOB libraries ${prefix}/lib/*.a)
  foreach(library IN LISTS libraries)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -h ${library} OUTPUT_VARIABLE sections)
    if(sections MATCHES "\\.drectve")
      haufzahl_run_step("removing the exports of ${library}" ${folder}/exports.log
                        ${CMAKE_OBJCOPY} --remove-section=.drectve ${library})
    endif()
  endforeach()
  set(TBB_DIR ${prefix}/lib/cmake/TBB CACHE PATH "oneTBB built for Windows" FORCE)
  set(HAUFZAHL_TBB_LICENCE ${folder}/LICENSE.txt PARENT_SCOPE)
  set(HAUFZAHL_TBB_NOTICES ${folder}/third-party-programs.txt PARENT_SCOPE)
endfunction()
