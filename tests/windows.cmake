# SPDX-License-Identifier: MIT
# The tests of the Windows build (cmake/x86_64-w64-mingw32.cmake), run under
# wine: the unit tests, built for Windows, and the end-to-end tests, built
# for this machine (tests/wine/), which start the Windows tool through wine.
# The install, manual page and Debian package checks are Linux's; the zip
# is checked instead.

# wine's Windows installation, its prefix, is made in the build folder
# before a test runs: making it takes seconds, and it says so on standard
# error, where the end-to-end tests expect nothing.
set(wine_prefix ${PROJECT_BINARY_DIR}/wine)
add_custom_command(
  OUTPUT ${wine_prefix}/system.reg
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init
  COMMAND env WINEPREFIX=${wine_prefix} wineserver --wait
  VERBATIM)
add_custom_target(wine_prefix ALL DEPENDS ${wine_prefix}/system.reg)

# One wine server for the whole run, with wine's own background programs
# (winedevice.exe), started apart from the tests. Started by a test's wine,
# they inherit that test's standard error and hold it open until they end,
# 3 seconds after the last program, so every run of the tool took that
# long; and a wine started while they end fails with "wine client error"
# on standard error. This server takes the place of any other of the
# prefix (the test discovery's) and is ended when the tests are done. It
# persists for as long as a test may run, so that none of them, however
# long it works without wine, finds it ending; and what it and those
# programs say goes to a log, which a unit test that fails shows.
set(wine_server_log ${PROJECT_BINARY_DIR}/wine-server.log)
set(start_wine_server
    "wineserver -k > /dev/null 2>&1; { wineserver -p300 && \"$@\" cmd /c exit; } 2> \"$0\"")
add_test(NAME wine.server.start COMMAND sh -c "{ ${start_wine_server}; } < /dev/null > /dev/null"
                                        ${wine_server_log} ${CMAKE_CROSSCOMPILING_EMULATOR})
# Ended, unless it has ended already.
add_test(NAME wine.server.stop COMMAND sh -c "wineserver -k || true")
set_tests_properties(wine.server.start PROPERTIES FIXTURES_SETUP wine_server ENVIRONMENT
                                                  WINEPREFIX=${wine_prefix})
set_tests_properties(wine.server.stop PROPERTIES FIXTURES_CLEANUP wine_server ENVIRONMENT
                                                 WINEPREFIX=${wine_prefix})

# Debian has no googletest for Windows; it is built from the sources that
# its googletest package ships, with the threads of Windows itself.
set(HAUFZAHL_GOOGLETEST_SOURCE /usr/src/googletest
    CACHE PATH "The sources of googletest (Debian's googletest package)")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${HAUFZAHL_GOOGLETEST_SOURCE} ${CMAKE_CURRENT_BINARY_DIR}/googletest
                 EXCLUDE_FROM_ALL)
include(GoogleTest)

add_executable(haufzahl_tests ${unit_test_sources})
target_link_libraries(haufzahl_tests PRIVATE haufzahl_parallel_linked haufzahl_core haufzahl_warnings
                                             GTest::gtest_main)
target_include_directories(haufzahl_tests PRIVATE ${PROJECT_SOURCE_DIR}/bench)
add_dependencies(haufzahl_tests wine_prefix)
# The unit tests compare no output, so wine's own error messages are kept.
set(unit_test_wine ${CMAKE_CROSSCOMPILING_EMULATOR})
list(TRANSFORM unit_test_wine REPLACE "^WINEDEBUG=-all$" "WINEDEBUG=-all,err+all")
set_target_properties(
  haufzahl_tests
  PROPERTIES CROSSCOMPILING_EMULATOR
             "sh;${CMAKE_CURRENT_SOURCE_DIR}/wine/run_unit_tests.sh;${wine_server_log};${unit_test_wine}")
gtest_discover_tests(haufzahl_tests DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                     PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED wine_server)

# The tool starts without the system's cryptographic providers: the stack
# protector's runtime would load them at every start, and under wine they
# now and then end the process before it begins. The loads wine traces
# show which DLLs the start brings.
set(wine_tracing_loads ${CMAKE_CROSSCOMPILING_EMULATOR})
list(TRANSFORM wine_tracing_loads REPLACE "^WINEDEBUG=-all$" "WINEDEBUG=-all,+loaddll")
add_test(NAME wine.start_without_crypto_providers COMMAND ${wine_tracing_loads}
                                                          $<TARGET_FILE:haufzahl>)
set_tests_properties(
  wine.start_without_crypto_providers
  PROPERTIES FIXTURES_REQUIRED wine_server PASS_REGULAR_EXPRESSION "Loaded L\"[^\"]*haufzahl.exe\""
             FAIL_REGULAR_EXPRESSION "rsaenh|crypt32|bcrypt")

# The end-to-end tests fork and exec the tool, which a Windows build of
# them could not; built for this machine, they start it through a script
# that execs it under wine, and skip, with the reason, what only POSIX has.
set(tool_under_wine ${CMAKE_CURRENT_BINARY_DIR}/haufzahl-wine)
haufzahl_exec_script(${tool_under_wine} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:haufzahl>)
# wine itself, for the tests that start Windows's own programs (cmd).
set(wine_itself ${CMAKE_CURRENT_BINARY_DIR}/wine-run)
haufzahl_exec_script(${wine_itself} ${CMAKE_CROSSCOMPILING_EMULATOR})
set(cli_build ${CMAKE_CURRENT_BINARY_DIR}/cli-native)
include(ExternalProject)
ExternalProject_Add(
  haufzahl_cli_tests
  SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/wine
  BINARY_DIR ${cli_build}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHAUFZAHL_WERROR=${HAUFZAHL_WERROR}
             -DHAUFZAHL_EXECUTABLE=${tool_under_wine} -DHAUFZAHL_WINE=${wine_itself}
             -DHAUFZAHL_WINDOWS_EXE=$<TARGET_FILE:haufzahl>
             -DHAUFZAHL_EXAMPLES_DIR=${PROJECT_SOURCE_DIR}/examples
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  DEPENDS haufzahl wine_prefix)
# The end-to-end tests that their build found in its program (with
# gtest_discover_tests, tests/wine/CMakeLists.txt) are this folder's tests too.
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${cli_build}/CTestTestfile.cmake)

add_test(NAME package.zip
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                 -DOUT=${CMAKE_CURRENT_BINARY_DIR}/zip-check -DVERSION=${PROJECT_VERSION}
                 -DWINE_RUN=${wine_itself} -P ${CMAKE_CURRENT_SOURCE_DIR}/check_zip.cmake)
set_tests_properties(package.zip PROPERTIES FIXTURES_REQUIRED wine_server)
