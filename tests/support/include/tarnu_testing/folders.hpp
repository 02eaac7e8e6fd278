#pragma once
// For tests, test support and benchmarks: the source and build folders of the running program,
// found at run time from where the program lies, so that compiled tests name no folder of the
// clone they were built in (ccache then shares their objects between clones).
//
//   std::ifstream in(tarnu_testing::source_path("tests/fixtures/wbcl/" + name));
//   const std::string probe = tarnu_testing::build_path("tests/tools/tarnu-probe");
//
// The build folder is the nearest folder above the running program that holds a CMakeCache.txt;
// the source folder is that cache's CMAKE_HOME_DIRECTORY. A program that finds neither throws
// std::runtime_error saying what it looked for.

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnu_testing {

struct Folders {
  std::string build;
  std::string source;
};

// The folders of a build that holds `program` (any file below its build folder).
Folders folders_of(const std::filesystem::path& program);

// The folders of the running program (found once, from /proc/self/exe).
const Folders& folders();
const std::string& build_dir();
const std::string& source_dir();

// `relative` (a path relative to the folder, "/"-separated) below the source or build folder.
std::string source_path(std::string_view relative);
std::string build_path(std::string_view relative);

}  // namespace tarnu_testing
