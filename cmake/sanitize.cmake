# Sanitizer and fuzzing builds.
#
#   TARNU_SANITIZE=ON   AddressSanitizer and UndefinedBehaviorSanitizer for everything (g++ or
#                       clang); LeakSanitizer's suppressions (lsan_suppressions.cpp) are built in.
#   TARNU_FUZZ=ON       the libFuzzer targets of fuzz/ (clang only, scripts/fuzz.sh), with the
#                       sanitizers and coverage instrumentation; the tests are not built.
option(TARNU_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TARNU_FUZZ "Build the libFuzzer targets of fuzz/ (needs clang)" OFF)

if(TARNU_SANITIZE OR TARNU_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_library(tarnu_lsan_suppressions OBJECT "${CMAKE_CURRENT_LIST_DIR}/lsan_suppressions.cpp")
  link_libraries(tarnu_lsan_suppressions)
endif()

if(TARNU_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TARNU_FUZZ needs clang (scripts/fuzz.sh configures it)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  # clang 16 implements what libstdc++ 12's <expected> asks of the compiler but announces an
  # older concepts level, which hides std::expected.
  add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L)
endif()
