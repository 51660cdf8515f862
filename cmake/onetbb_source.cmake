# SPDX-License-Identifier: MIT
# The download step of oneTBB for Windows (cmake/WindowsTBB.cmake): fetches
# Debian's source package PACKAGE (onetbb, or onetbb=<version>) into the
# working folder and unpacks it into SOURCE. apt-get runs under an apt
# configuration of its own in APT: the deb-src twins of the machine's own
# Debian sources, a package list of its own and a cache of its own, so that
# the machine's apt setup stays as it is. apt checks the files against the
# signed release files as it does for every package.
#   cmake -DAPT=... -DPACKAGE=... -DSOURCE=... -P onetbb_source.cmake

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "oneTBB for Windows: ${what} failed (${status})")
  endif()
endfunction()

# The machine's apt sources of packages (`deb`, one-line or deb822), turned
# into those of source packages in `folder`.
function(write_source_lists folder)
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

file(REMOVE_RECURSE ${APT} ${SOURCE})
file(MAKE_DIRECTORY ${APT}/lists/partial ${APT}/cache/archives/partial ${APT}/sources.list.d)
file(WRITE ${APT}/sources.list "")
write_source_lists(${APT}/sources.list.d)
set(apt apt-get -q -o Dir::Etc::SourceList=${APT}/sources.list
        -o Dir::Etc::SourceParts=${APT}/sources.list.d -o Dir::State::Lists=${APT}/lists
        -o Dir::Cache=${APT}/cache -o APT::Sandbox::User=root)
# A source that cannot be reached is no failure as long as the one of
# oneTBB can; `apt-get source` says so when it cannot.
execute_process(COMMAND ${apt} update)
file(GLOB earlier onetbb_*)
if(earlier)
  file(REMOVE ${earlier})
endif()
run_step("fetching the source package ${PACKAGE}" ${apt} source --download-only ${PACKAGE})
file(GLOB description onetbb_*.dsc)
run_step("unpacking ${description}" dpkg-source --no-copy -x ${description} ${SOURCE})
