# SPDX-License-Identifier: MIT
# Writes the source tarball, unpacks it in a fresh folder, builds the
# release preset there and runs the example.
#   cmake -DBUILD_DIR=... -DOUT=... -DVERSION=... -P check_tarball.cmake
file(REMOVE_RECURSE "${OUT}")

include(${CMAKE_CURRENT_LIST_DIR}/checked_run.cmake)

run(cpack -B "${OUT}" --config "${BUILD_DIR}/CPackSourceConfig.cmake")
set(tarball "${OUT}/haufzahl-${VERSION}.tar.gz")
run(${CMAKE_COMMAND} -E tar tzf "${tarball}")
foreach(wanted LICENSE CMakeLists.txt CMakePresets.json README.md src/main.cpp tests/cli_test.cpp
               docs/haufzahl.1.in docs/de/haufzahl.1.in examples/quelle.txt bench/run)
  if(NOT output MATCHES "haufzahl-${VERSION}/${wanted}\n")
    message(FATAL_ERROR "the tarball lacks ${wanted}")
  endif()
endforeach()
if(output MATCHES "/\\.git/|/build/|CMakeCache\\.txt")
  message(FATAL_ERROR "the tarball holds files from git or a build folder:\n${output}")
endif()

file(MAKE_DIRECTORY "${OUT}/unpacked")
run(${CMAKE_COMMAND} -E chdir "${OUT}/unpacked" ${CMAKE_COMMAND} -E tar xzf "${tarball}")
set(tree "${OUT}/unpacked/haufzahl-${VERSION}")
run(${CMAKE_COMMAND} -E chdir "${tree}" ${CMAKE_COMMAND} --preset release)
run(${CMAKE_COMMAND} -E chdir "${tree}" ${CMAKE_COMMAND} --build --preset release)
run("${tree}/build/release/haufzahl" "${tree}/examples/quelle.txt" "${OUT}/ziel.txt")
file(READ "${OUT}/ziel.txt" written HEX)
file(READ "${tree}/examples/ziel.txt" expected HEX)
if(NOT written STREQUAL expected)
  message(FATAL_ERROR "the example's target differs when built from the tarball")
endif()
