# Helpers shared by every package's CMakeLists.txt.
#
#   ravu_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#     One static library per package. Headers are included from the repository
#     root ("core/json/json.h"), so every target gets the root as include path.
#
#   ravu_test(NAME SOURCES ... DEPS ... [TIMEOUT s] [CONCURRENT])
#     One GoogleTest executable per package or area, registered with CTest.
#     CONCURRENT tests exercise threads: they carry the label "concurrent" and
#     the target concurrent_tests builds them all (the ThreadSanitizer pass).

function(ravu_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

function(ravu_test name)
  if(NOT RAVU_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "CONCURRENT" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_CONCURRENT)
    set_property(TEST ${name} APPEND PROPERTY LABELS concurrent)
    set_property(GLOBAL APPEND PROPERTY RAVU_CONCURRENT_TESTS ${name})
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
