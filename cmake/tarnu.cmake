# Helpers that turn one library folder into a target and its tests.
#
#   tarnu_library(
#     [PUBLIC_DEPS  targets...]   # linked publicly
#     [PRIVATE_DEPS targets...]   # linked privately
#     [TEST_DEPS    targets...])  # extra links for the tests
#
# The target name is the folder name with '-' turned into '_' (packages/qnl-wire -> qnl_wire).
# Sources: src/*.cpp. Public headers: include/. Tests: tests/*_test.cpp; files ending in
# _tpm_test.cpp or _e2e_test.cpp go to their own executables labelled "tpm" or "e2e", the rest are
# "unit". Other tests/*.cpp files are shared support linked into every test executable. Every test
# carries two labels: its library's (`ctest -L '^qnl_wire$'`) and its kind (`ctest -L '^tpm$'`).
#
# No precompiled headers: those of Asio and Beast (qnl-runtime, qnl-net) made building those two
# libraries and their tests slower, not faster (g++ 12, debug: about 330 s of CPU against 250 s
# without, a 250 MB .gch per target read by every object, the build folder five times larger).

# Warnings are errors in debug builds (development and CI). Optimised builds keep them as warnings:
# there g++ 12 raises false stringop-*, array-bounds, restrict, maybe-uninitialized and
# mismatched-new-delete reports from inlined library code and coroutine frames.
set(TARNU_WARNINGS -Wall -Wextra -Wno-missing-field-initializers $<$<CONFIG:Debug>:-Werror>)

function(tarnu_namespace out)
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  string(REPLACE "-" "_" ns "${folder}")
  set(${out} "${ns}" PARENT_SCOPE)
endfunction()

function(tarnu_warnings target)
  target_compile_options(${target} PRIVATE ${TARNU_WARNINGS})
endfunction()

function(tarnu_library)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  tarnu_namespace(ns)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  if(sources)
    add_library(${ns} STATIC ${sources})
    target_include_directories(${ns} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                      PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(${ns} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    tarnu_warnings(${ns})
  else()
    add_library(${ns} INTERFACE)
    target_include_directories(${ns} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${ns} INTERFACE ${ARG_PUBLIC_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY TARNU_LIBRARIES ${ns})
  tarnu_add_tests(${ns} "${ARG_TEST_DEPS};${ARG_PRIVATE_DEPS}")
endfunction()

# Adds the test executables of the current folder for `lib`.
function(tarnu_add_tests lib deps)
  if(TARNU_FUZZ)
    return()
  endif()
  file(GLOB all_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(NOT all_tests)
    return()
  endif()
  set(support "")
  set(unit "")
  set(tpm "")
  set(e2e "")
  foreach(f IN LISTS all_tests)
    if(f MATCHES "_tpm_test\\.cpp$")
      list(APPEND tpm "${f}")
    elseif(f MATCHES "_e2e_test\\.cpp$")
      list(APPEND e2e "${f}")
    elseif(f MATCHES "_test\\.cpp$")
      list(APPEND unit "${f}")
    else()
      list(APPEND support "${f}")
    endif()
  endforeach()
  tarnu_test_paths_header(paths_header "${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  foreach(kind unit tpm e2e)
    if(NOT ${kind})
      continue()
    endif()
    set(exe "${lib}_${kind}_tests")
    add_executable(${exe} ${${kind}} ${support})
    target_include_directories(${exe} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests"
                                              "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(${exe} PRIVATE ${lib} ${deps} tarnu_testing GTest::gmock GTest::gtest_main Threads::Threads)
    target_compile_options(${exe} PRIVATE "SHELL:-include ${paths_header}")
    tarnu_warnings(${exe})
    # The kind goes on each test; the library's label comes from the folder (below): a list handed
    # to gtest_discover_tests' PROPERTIES is flattened, which kept only its first element.
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${kind}"
      TEST_PREFIX "${lib}.")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY LABELS "${lib}")
endfunction()

# Writes the header that every test source of the current folder gets with -include (its path to
# `out`): TARNU_SOURCE_DIR, TARNU_BINARY_DIR and, when `data` is given, TARNU_TEST_DATA, each a
# std::string found at run time (tarnu_testing/folders.hpp). Neither the header nor the command
# line holds an absolute folder: the compiled tests are then the same in every clone, which lets
# ccache share them between clones in different folders.
function(tarnu_test_paths_header out data)
  set(paths_header "${CMAKE_CURRENT_BINARY_DIR}/tarnu_test_paths.h")
  set(TEST_DATA_LINE "")
  if(data)
    file(RELATIVE_PATH data_in_source "${PROJECT_SOURCE_DIR}" "${data}")
    set(TEST_DATA_LINE "#define TARNU_TEST_DATA (::tarnu_testing::source_path(\"${data_in_source}\"))")
  endif()
  file(CONFIGURE OUTPUT "${paths_header}" @ONLY CONTENT [[
// Generated by cmake/tarnu.cmake: the folders the tests of this folder read from.
#include "tarnu_testing/folders.hpp"
#define TARNU_SOURCE_DIR (::tarnu_testing::source_dir())
#define TARNU_BINARY_DIR (::tarnu_testing::build_dir())
@TEST_DATA_LINE@
]])
  set(${out} "${paths_header}" PARENT_SCOPE)
endfunction()

# Gives the test program `test` the macro `macro`: the path of the built program `program` (a
# std::string, found below the build folder at run time; the definition holds only the path
# relative to the build folder, the same in every clone). The program is built before the tests.
function(tarnu_test_program test macro program)
  target_compile_definitions(${test} PRIVATE
    "${macro}=(::tarnu_testing::build_path(\"$<PATH:RELATIVE_PATH,$<TARGET_FILE:${program}>,${PROJECT_BINARY_DIR}>\"))")
  target_link_libraries(${test} PRIVATE tarnu_testing)
  add_dependencies(${test} ${program})
endfunction()
