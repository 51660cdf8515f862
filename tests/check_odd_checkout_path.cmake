# SPDX-License-Identifier: MIT
# Copies the tree into a folder whose path holds what a regular expression
# would read as its own (`c++`, `x (1)`), configures it there with its build
# folder inside, and writes the source tarball: the configuration must not
# fail, and the tarball must hold no file of the build folder.
#   cmake -DSOURCE_DIR=... -DOUT=... -DVERSION=... -P check_odd_checkout_path.cmake
file(REMOVE_RECURSE "${OUT}")
include(${CMAKE_CURRENT_LIST_DIR}/checked_run.cmake)

set(tree "${OUT}/c++/src/x (1)/haufzahl")
file(GLOB top RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
list(REMOVE_ITEM top build .git)
list(TRANSFORM top PREPEND "${SOURCE_DIR}/")
file(COPY ${top} DESTINATION "${tree}")
run(${CMAKE_COMMAND} -S "${tree}" -B "${tree}/build/probe" -G Ninja -DHAUFZAHL_TESTS=OFF)
run(cpack -B "${OUT}/package" --config "${tree}/build/probe/CPackSourceConfig.cmake")
run(${CMAKE_COMMAND} -E tar tzf "${OUT}/package/haufzahl-${VERSION}.tar.gz")
if(NOT output MATCHES "haufzahl-${VERSION}/src/main\\.cpp\n")
  message(FATAL_ERROR "the tarball lacks the sources:\n${output}")
endif()
if(output MATCHES "/build/|CMakeCache\\.txt")
  message(FATAL_ERROR "the tarball holds files of the build folder:\n${output}")
endif()
