# One static library per source folder, one unit-test program per folder.
#
#   korvane_folder(<target> [RECURSE] [DEPS <targets...>] [TEST_DEPS <targets...>])
#
# The library holds every .cpp of the folder except *_test.cpp; the tests are the *_test.cpp
# files, linked into <target>_tests and registered with CTest under the label "unit".
# RECURSE takes the subfolders too (one library for a folder tree); the .cpp files of a "testing/"
# subfolder are test support: the library <target>_testing, linked into the folder's test program
# and usable by later folders' tests (TEST_DEPS).
find_package(GTest REQUIRED)
include(GoogleTest)

function(korvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # g++ 12 at -O3 (a Release build) reports overlapping copies inside std::string's own appends
  # that cannot happen (GCC bug 105329); the other build types never see them.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-restrict>)
  endif()
endfunction()

function(korvane_folder target)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS;TEST_DEPS" ${ARGN})
  set(glob GLOB)
  if(ARG_RECURSE)
    set(glob GLOB_RECURSE)
  endif()
  file(${glob} sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(${glob} tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(support)
  if(ARG_RECURSE)
    file(GLOB_RECURSE support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testing/*.cpp)
    if(support AND tests)
      list(REMOVE_ITEM support ${tests})
    endif()
  endif()
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(support)
    list(REMOVE_ITEM sources ${support})
  endif()
  if(NOT sources)
    # A folder that holds no code yet still names its dependencies.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  korvane_warnings(${target})
  if(support)
    add_library(${target}_testing STATIC ${support})
    target_link_libraries(${target}_testing PUBLIC ${target} korvane_testing GTest::gmock GTest::gtest)
    korvane_warnings(${target}_testing)
  endif()
  if(tests)
    add_executable(${target}_tests ${tests})
    if(support)
      target_link_libraries(${target}_tests PRIVATE ${target}_testing)
    endif()
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} korvane_testing GTest::gmock GTest::gtest_main)
    korvane_warnings(${target}_tests)
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit)
  endif()
endfunction()
