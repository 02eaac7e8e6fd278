# Helpers that turn one library folder into a target and its tests.
#
#   tarnu_library(
#     [PUBLIC_DEPS  targets...]   # linked publicly
#     [PRIVATE_DEPS targets...]   # linked privately
#     [TEST_DEPS    targets...]   # extra links for the tests
#     [PCH headers...])           # precompiled headers for the library and its tests
#
# The target name is the folder name with '-' turned into '_' (packages/qnl-wire -> qnl_wire).
# Sources: src/*.cpp. Public headers: include/. Tests: tests/*_test.cpp; files ending in
# _tpm_test.cpp or _e2e_test.cpp go to their own executables labelled "tpm" or "e2e", the rest are
# "unit". Other tests/*.cpp files are shared support linked into every test executable.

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
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS;TEST_DEPS;PCH" ${ARGN})
  tarnu_namespace(ns)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  if(sources)
    add_library(${ns} STATIC ${sources})
    target_include_directories(${ns} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                      PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(${ns} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    tarnu_warnings(${ns})
    if(ARG_PCH)
      target_precompile_headers(${ns} PRIVATE ${ARG_PCH})
    endif()
  else()
    add_library(${ns} INTERFACE)
    target_include_directories(${ns} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${ns} INTERFACE ${ARG_PUBLIC_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY TARNU_LIBRARIES ${ns})
  tarnu_add_tests(${ns} "${ARG_TEST_DEPS};${ARG_PRIVATE_DEPS}" "${ARG_PCH}")
endfunction()

# Adds the test executables of the current folder for `lib`.
function(tarnu_add_tests lib deps pch)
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
  foreach(kind unit tpm e2e)
    if(NOT ${kind})
      continue()
    endif()
    set(exe "${lib}_${kind}_tests")
    add_executable(${exe} ${${kind}} ${support})
    target_include_directories(${exe} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests"
                                              "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(${exe} PRIVATE ${lib} ${deps} GTest::gmock GTest::gtest_main Threads::Threads)
    target_compile_definitions(${exe} PRIVATE
      TARNU_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      TARNU_BINARY_DIR="${PROJECT_BINARY_DIR}"
      TARNU_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    tarnu_warnings(${exe})
    if(pch)
      target_precompile_headers(${exe} PRIVATE ${pch})
    endif()
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${lib};${kind}"
      TEST_PREFIX "${lib}.")
  endforeach()
endfunction()
