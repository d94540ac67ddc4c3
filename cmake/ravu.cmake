# Helpers shared by every package's CMakeLists.txt.
#
#   ravu_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [SEPARATE ...])
#     One static library per package. Headers are included from the repository
#     root ("core/json/json.h"), so every target gets the root as include path.
#     Without SOURCES the target is header-only: its users get the include
#     path and DEPS.
#     SEPARATE names sources (among SOURCES) kept out of the unity batches:
#     their file-local names clash with a neighbour's, or a class of theirs
#     has members of file-local types (fine only in a unit's main file).
#
#   ravu_test(NAME SOURCES ... DEPS ... [SEPARATE ...] [TIMEOUT s] [CONCURRENT])
#     One GoogleTest executable per package or area, registered with CTest;
#     its own sources compile unoptimised, with line tables; SEPARATE as for
#     ravu_library. TIMEOUT (default 300 s) is four times longer in a
#     sanitizer build.
#     CONCURRENT tests exercise threads: they carry the label "concurrent" and
#     the target concurrent_tests builds them all (the ThreadSanitizer pass).
#
#   ravu_fuzz(NAME SOURCES ... DEPS ... [SEEDS dir] [ARGS libFuzzer flags...])
#     A libFuzzer target, only in a build configured with -DRAVU_BUILD_FUZZ=ON.
#     It is registered with CTest (label "fuzz") as a short run of
#     RAVU_FUZZ_SECONDS over the seed corpus (SEEDS, relative to the calling
#     directory, default fuzz_seeds/NAME); new inputs and any crash go to the
#     build directory, never into the tree. A crash, a sanitizer report, a leak
#     or an input slower than one second fails the run. The target
#     fuzz_targets builds them all.

# The test programs' own sources: assertion-heavy code whose optimisation buys
# nothing; unoptimised with line tables they compile in a fraction of the time
# of -O2 -g. The libraries under test keep the build's flags. Under ASan+UBSan
# they carry ASan only: UBSan's checks doubled their compile time, and the code
# under test keeps both.
set(RAVU_TEST_FLAGS -O0 -g1)
if(RAVU_SANITIZE STREQUAL "address")
  list(APPEND RAVU_TEST_FLAGS -fno-sanitize=undefined)
endif()

# Unity batches of eight sources, one translation unit each, so the headers
# they share and the templates those instantiate compile once per batch.
# Written here rather than by CMake: CMake's batch files name each source by
# its absolute path, so a clone in another directory would miss every object
# in the compiler cache; ours include each source by its path from the
# repository root (an include path of every target). Sources in SEPARATE (a
# source with compile options of its own must be one) or alone in their batch
# compile as they are.
function(ravu_unity_sources out name)
  cmake_parse_arguments(ARG "" "" "SOURCES;SEPARATE" ${ARGN})
  if(NOT RAVU_UNITY)
    set(${out} ${ARG_SOURCES} PARENT_SCOPE)
    return()
  endif()
  set(alone "")
  set(batched "")
  foreach(src IN LISTS ARG_SOURCES)
    if(src IN_LIST ARG_SEPARATE OR NOT src MATCHES "\\.cpp$")
      list(APPEND alone ${src})
    else()
      list(APPEND batched ${src})
    endif()
  endforeach()
  set(units "")
  set(chunk "")
  set(index 0)
  set(seen 0)
  list(LENGTH batched total)
  foreach(src IN LISTS batched)
    list(APPEND chunk ${src})
    math(EXPR seen "${seen} + 1")
    list(LENGTH chunk size)
    if(NOT size EQUAL 8 AND NOT seen EQUAL total)
      continue()
    endif()
    if(size EQUAL 1)
      list(APPEND units ${chunk})
    else()
      set(text "// Generated: unity batch ${index} of ${name}.\n")
      foreach(member IN LISTS chunk)
        get_filename_component(abs ${member} ABSOLUTE)
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
        string(APPEND text "#include \"${rel}\"\n")
      endforeach()
      set(unit ${CMAKE_CURRENT_BINARY_DIR}/${name}_unity_${index}.cpp)
      file(CONFIGURE OUTPUT ${unit} CONTENT "${text}" @ONLY)
      list(APPEND units ${unit})
      math(EXPR index "${index} + 1")
    endif()
    set(chunk "")
  endforeach()
  set(${out} ${units} ${alone} PARENT_SCOPE)
endfunction()

function(ravu_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS;SEPARATE" ${ARGN})
  if(NOT ARG_SOURCES)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  ravu_unity_sources(sources ${name} SOURCES ${ARG_SOURCES} SEPARATE ${ARG_SEPARATE})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY RAVU_LIBRARIES ${name})
endfunction()

function(ravu_test name)
  if(NOT RAVU_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "CONCURRENT" "TIMEOUT" "SOURCES;DEPS;SEPARATE" ${ARGN})
  ravu_unity_sources(sources ${name} SOURCES ${ARG_SOURCES} SEPARATE ${ARG_SEPARATE})
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_options(${name} PRIVATE ${RAVU_TEST_FLAGS})
  set_property(GLOBAL APPEND PROPERTY RAVU_TESTS ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # The time-out only catches a hang. Sanitizers make the slowest tests take
  # a quarter of it unloaded; a loaded machine must not reach it.
  if(RAVU_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 4")
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_CONCURRENT)
    set_property(TEST ${name} APPEND PROPERTY LABELS concurrent)
    set_property(GLOBAL APPEND PROPERTY RAVU_CONCURRENT_TESTS ${name})
  endif()
endfunction()

function(ravu_fuzz name)
  if(NOT RAVU_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;DEPS;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(TARGET ravu_fuzz_gcc_coverage)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:ravu_fuzz_gcc_coverage>)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ${RAVU_FUZZ_LINK})
  if(NOT ARG_SEEDS)
    set(ARG_SEEDS fuzz_seeds/${name})
  endif()
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SEEDS})
  if(NOT IS_DIRECTORY ${seeds})
    message(FATAL_ERROR "ravu_fuzz(${name}): no seed directory ${seeds}")
  endif()
  set(work ${PROJECT_BINARY_DIR}/fuzz/${name})
  file(MAKE_DIRECTORY ${work}/corpus ${work}/artifacts)
  # -entropic=0: with the hashed coverage counters of g++ builds the
  # entropic scheduler's bookkeeping took over half of each run.
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${RAVU_FUZZ_SECONDS} -timeout=1 -detect_leaks=1 -entropic=0
            -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=${work}/artifacts/
            ${ARG_ARGS} ${work}/corpus ${seeds})
  set_tests_properties(${name} PROPERTIES LABELS fuzz
    TIMEOUT ${RAVU_FUZZ_TEST_TIMEOUT}
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  set_property(GLOBAL APPEND PROPERTY RAVU_FUZZ_TARGETS ${name})
endfunction()

#   ravu_precompiled_headers()
#     Called once, after every package: one precompiled header per kind of
#     unit (position-independent library, other library, test), built once,
#     reused by every ravu_library and ravu_test target. GCC loads a
#     precompiled header only when the flags it was built with match (-fpic,
#     -O0 or not, sanitizers), so each anchor is compiled exactly as its users.
function(ravu_precompiled_headers)
  set(dir ${PROJECT_SOURCE_DIR}/cmake/pch)
  foreach(kind lib pic)
    add_library(ravu_pch_${kind} OBJECT ${dir}/anchor.cpp)
    target_include_directories(ravu_pch_${kind} PRIVATE ${PROJECT_SOURCE_DIR})
    target_precompile_headers(ravu_pch_${kind} PRIVATE <cmake/pch/std.h>)
  endforeach()
  set_target_properties(ravu_pch_pic PROPERTIES POSITION_INDEPENDENT_CODE ON)
  get_property(libs GLOBAL PROPERTY RAVU_LIBRARIES)
  foreach(lib IN LISTS libs)
    get_target_property(pic ${lib} POSITION_INDEPENDENT_CODE)
    if(pic)
      target_precompile_headers(${lib} REUSE_FROM ravu_pch_pic)
    else()
      target_precompile_headers(${lib} REUSE_FROM ravu_pch_lib)
    endif()
  endforeach()
  get_property(tests GLOBAL PROPERTY RAVU_TESTS)
  if(tests)
    add_library(ravu_pch_test OBJECT ${dir}/anchor.cpp)
    target_include_directories(ravu_pch_test PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(ravu_pch_test PRIVATE GTest::gtest)
    target_compile_options(ravu_pch_test PRIVATE ${RAVU_TEST_FLAGS})
    target_precompile_headers(ravu_pch_test PRIVATE <cmake/pch/test.h>)
    foreach(test IN LISTS tests)
      target_precompile_headers(${test} REUSE_FROM ravu_pch_test)
    endforeach()
  endif()
endfunction()

#   ravu_subdirs(dir ...)
#     add_subdirectory for each listed directory that already has a
#     CMakeLists.txt, so packages can land one at a time.
function(ravu_subdirs)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
