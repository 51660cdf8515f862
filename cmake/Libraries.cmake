# SPDX-License-Identifier: MIT
# The libraries and the tool: haufzahl_core (every unit of src/ but the
# pipeline), haufzahl_parallel (the pipeline on oneTBB), the module that
# carries it on Linux, the seccomp filter made at build time, and the tool.
# Windows: oneTBB built from Debian's source package, and every library
# linked statically, the C++ runtime and the threads among them, so that
# haufzahl.exe is one file that runs on any 64-bit Windows.
if(WIN32)
  # The static oneTBB needs the threads.
  find_package(Threads REQUIRED)
  include(WindowsTBB)
  haufzahl_windows_tbb()
  add_link_options(-static)
else()
  find_package(TBB REQUIRED)
endif()

set(haufzahl_core_sources
    ${PROJECT_SOURCE_DIR}/src/parallel/block_joiner.cpp
    ${PROJECT_SOURCE_DIR}/src/text/block_reader.cpp
    ${PROJECT_SOURCE_DIR}/src/scan/byte_index.cpp
    ${PROJECT_SOURCE_DIR}/src/scan/byte_index_avx2.cpp
    ${PROJECT_SOURCE_DIR}/src/scan/byte_index_avx512.cpp
    ${PROJECT_SOURCE_DIR}/src/scan/byte_index_neon.cpp
    ${PROJECT_SOURCE_DIR}/src/scan/byte_index_portable.cpp
    ${PROJECT_SOURCE_DIR}/src/scan/byte_index_sse2.cpp
    ${PROJECT_SOURCE_DIR}/src/system/byte_streams.cpp
    ${PROJECT_SOURCE_DIR}/src/system/cgroup_folders.cpp
    ${PROJECT_SOURCE_DIR}/src/system/cpu_quota.cpp
    ${PROJECT_SOURCE_DIR}/src/plan/count_plan.cpp
    ${PROJECT_SOURCE_DIR}/src/plan/read_ahead.cpp
    ${PROJECT_SOURCE_DIR}/src/system/files.cpp
    ${PROJECT_SOURCE_DIR}/src/text/line_buffer.cpp
    ${PROJECT_SOURCE_DIR}/src/system/memory_limit.cpp
    ${PROJECT_SOURCE_DIR}/src/counting/run_counter.cpp
    ${PROJECT_SOURCE_DIR}/src/counting/stream_counter.cpp
    ${PROJECT_SOURCE_DIR}/src/text/text_streams.cpp)
# The platform layer, the sandbox, the worker threads and the memory limit
# have a POSIX and a Windows side; the sandbox confines nothing on Windows.
if(WIN32)
  list(APPEND haufzahl_core_sources ${PROJECT_SOURCE_DIR}/src/system/platform_windows.cpp
       ${PROJECT_SOURCE_DIR}/src/system/memory_limit_windows.cpp
       ${PROJECT_SOURCE_DIR}/src/sandbox/sandbox_windows.cpp
       ${PROJECT_SOURCE_DIR}/src/system/worker_threads_windows.cpp)
else()
  list(APPEND haufzahl_core_sources ${PROJECT_SOURCE_DIR}/src/system/platform_posix.cpp
       ${PROJECT_SOURCE_DIR}/src/system/memory_limit_posix.cpp ${PROJECT_SOURCE_DIR}/src/system/module_file.cpp
       ${PROJECT_SOURCE_DIR}/src/sandbox/sandbox_posix.cpp
       ${PROJECT_SOURCE_DIR}/src/system/worker_threads_posix.cpp)
  find_library(HAUFZAHL_SECCOMP_LIBRARY seccomp REQUIRED)
  find_path(HAUFZAHL_SECCOMP_INCLUDE seccomp.h REQUIRED)
  # The sandbox's seccomp filter is made with libseccomp at build time (run
  # under the emulator when cross-compiling), so the tool loads it in one
  # call and does not link libseccomp.
  add_executable(haufzahl_filter_maker src/sandbox/sandbox_filter_maker.cpp)
  target_include_directories(haufzahl_filter_maker PRIVATE src)
  target_include_directories(haufzahl_filter_maker SYSTEM PRIVATE ${HAUFZAHL_SECCOMP_INCLUDE})
  target_link_libraries(haufzahl_filter_maker PRIVATE haufzahl_warnings ${HAUFZAHL_SECCOMP_LIBRARY})
  set(haufzahl_generated_filter ${PROJECT_BINARY_DIR}/generated/sandbox_filter.inc)
  add_custom_command(
    OUTPUT ${haufzahl_generated_filter}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated
    COMMAND haufzahl_filter_maker ${haufzahl_generated_filter}
    DEPENDS haufzahl_filter_maker
    VERBATIM)
  add_custom_target(haufzahl_generated_filter DEPENDS ${haufzahl_generated_filter})
  list(APPEND haufzahl_core_sources ${haufzahl_generated_filter})
endif()

include(GNUInstallDirs)

# The parallel counter, the one unit that needs oneTBB. Its table, which
# the engine reaches it through, is the one symbol the module exports; the
# symbol's name carries the version.
set(haufzahl_parallel_sources
    ${PROJECT_SOURCE_DIR}/src/parallel/cpu_share.cpp ${PROJECT_SOURCE_DIR}/src/parallel/parallel_counter.cpp
    ${PROJECT_SOURCE_DIR}/src/parallel/shared_heap.cpp)
set(haufzahl_parallel_entry
    haufzahl_parallel_engine_${PROJECT_VERSION_MAJOR}_${PROJECT_VERSION_MINOR}_${PROJECT_VERSION_PATCH})
add_compile_definitions(HAUFZAHL_PARALLEL_ENTRY=${haufzahl_parallel_entry})

# Position-independent, as the module links them as well.
add_library(haufzahl_core STATIC ${haufzahl_core_sources})
set_target_properties(haufzahl_core PROPERTIES POSITION_INDEPENDENT_CODE ON HAUFZAHL_HOT_CODE ON)
target_include_directories(haufzahl_core PUBLIC src)
target_include_directories(haufzahl_core PRIVATE ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(haufzahl_core PRIVATE haufzahl_warnings)

add_library(haufzahl_parallel STATIC ${haufzahl_parallel_sources})
set_target_properties(haufzahl_parallel PROPERTIES POSITION_INDEPENDENT_CODE ON HAUFZAHL_HOT_CODE ON)
target_link_libraries(haufzahl_parallel PRIVATE haufzahl_warnings PUBLIC haufzahl_core TBB::tbb)

# The parallel engine linked in, as the Windows tool and the unit tests
# have it.
add_library(haufzahl_parallel_linked OBJECT src/parallel/parallel_engine.cpp
                                            src/parallel/parallel_engine_linked.cpp)
target_link_libraries(haufzahl_parallel_linked PRIVATE haufzahl_warnings PUBLIC haufzahl_parallel)

if(WIN32)
  # One static file, oneTBB in it, with its version and its manifest as
  # resources (packaging/windows/). The resource compiler reads the
  # manifest itself, so the build is told that the resources depend on it.
  enable_language(RC)
  file(STRINGS LICENSE haufzahl_copyright REGEX "^Copyright " LIMIT_COUNT 1)
  set(haufzahl_manifest ${PROJECT_SOURCE_DIR}/packaging/windows/haufzahl.manifest)
  set(haufzahl_resources ${PROJECT_BINARY_DIR}/generated/haufzahl.rc)
  configure_file(packaging/windows/haufzahl.rc.in ${haufzahl_resources} @ONLY)
  set_source_files_properties(${haufzahl_resources} PROPERTIES OBJECT_DEPENDS ${haufzahl_manifest})
  add_executable(haufzahl src/main.cpp ${haufzahl_resources})
  target_link_libraries(haufzahl PRIVATE haufzahl_parallel_linked haufzahl_core haufzahl_warnings)
else()
  # The tool does not link oneTBB: the parallel engine is a module of its
  # own, which it loads only for a run on several threads. The module lies
  # in the package's private folder, lib/<multiarch triplet>/haufzahl, and
  # in the build folder beside the tool; the tool looks for it beside
  # itself first, then there, relative to its own file (see
  # parallel_engine_loaded.cpp).
  set(haufzahl_module_name haufzahl-parallel.so)
  if(CMAKE_LIBRARY_ARCHITECTURE)
    set(HAUFZAHL_MODULE_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/haufzahl)
  else()
    set(HAUFZAHL_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/haufzahl)
  endif()
  file(RELATIVE_PATH haufzahl_module_from_tool ${CMAKE_INSTALL_FULL_BINDIR}
       ${CMAKE_INSTALL_PREFIX}/${HAUFZAHL_MODULE_DIR}/${haufzahl_module_name})

  set(haufzahl_module_exports ${PROJECT_BINARY_DIR}/generated/parallel_module.map)
  file(CONFIGURE OUTPUT ${haufzahl_module_exports}
       CONTENT "{\n  global: ${haufzahl_parallel_entry};\n  local: *;\n};\n")
  add_library(haufzahl_parallel_module MODULE src/parallel/parallel_engine.cpp)
  set_target_properties(
    haufzahl_parallel_module
    PROPERTIES PREFIX ""
               OUTPUT_NAME haufzahl-parallel
               SUFFIX .so
               LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
               LINK_DEPENDS ${haufzahl_module_exports})
  target_link_libraries(haufzahl_parallel_module PRIVATE haufzahl_parallel haufzahl_warnings)
  # Only the table is exported; everything the module needs is in it or
  # in the libraries it names (the sanitizers' runtimes come with the tool).
  target_link_options(
    haufzahl_parallel_module PRIVATE LINKER:--version-script=${haufzahl_module_exports}
    $<$<NOT:$<OR:$<BOOL:${HAUFZAHL_SANITIZE}>,$<BOOL:${HAUFZAHL_TSAN}>>>:LINKER:-z,defs>)

  add_executable(haufzahl src/main.cpp src/parallel/parallel_engine_loaded.cpp)
  target_link_libraries(haufzahl PRIVATE haufzahl_core haufzahl_warnings)
  target_compile_definitions(
    haufzahl PRIVATE HAUFZAHL_INSTALLED_MODULE="${haufzahl_module_from_tool}"
                     HAUFZAHL_BUILT_MODULE="${haufzahl_module_name}"
                     HAUFZAHL_PARALLEL_ENTRY_NAME="${haufzahl_parallel_entry}")
  # Building the tool builds its module, so the tool in the build folder
  # counts on several threads.
  add_dependencies(haufzahl haufzahl_parallel_module)
endif()

# Runs the tool on the example and shows what it wrote.
add_custom_target(
  demo
  COMMAND haufzahl ${PROJECT_SOURCE_DIR}/examples/quelle.txt ${PROJECT_BINARY_DIR}/ziel.txt
  COMMAND ${CMAKE_COMMAND} -E echo ""
  COMMAND ${CMAKE_COMMAND} -E echo "--- ${PROJECT_BINARY_DIR}/ziel.txt:"
  COMMAND ${CMAKE_COMMAND} -E cat ${PROJECT_BINARY_DIR}/ziel.txt
  DEPENDS haufzahl
  USES_TERMINAL)
