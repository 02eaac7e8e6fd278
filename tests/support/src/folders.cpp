#include "tarnu_testing/folders.hpp"

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tarnu_testing {
namespace fs = std::filesystem;

namespace {

// The CMAKE_HOME_DIRECTORY entry of a CMakeCache.txt ("CMAKE_HOME_DIRECTORY:INTERNAL=<folder>").
std::string home_directory(const fs::path& cache) {
  std::ifstream in(cache);
  if (!in) throw std::runtime_error("cannot read " + cache.string());
  constexpr std::string_view key = "CMAKE_HOME_DIRECTORY:";
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(key)) continue;
    const auto eq = line.find('=');
    if (eq != std::string::npos && eq + 1 < line.size()) return line.substr(eq + 1);
  }
  throw std::runtime_error(cache.string() + " has no CMAKE_HOME_DIRECTORY entry (the source folder)");
}

std::string below(const std::string& folder, std::string_view relative) {
  std::string path = folder;
  if (!relative.empty()) {
    path += '/';
    path += relative;
  }
  return path;
}

}  // namespace

Folders folders_of(const fs::path& program) {
  const fs::path start = fs::absolute(program).lexically_normal();
  for (fs::path dir = start.parent_path();; dir = dir.parent_path()) {
    std::error_code ec;
    const fs::path cache = dir / "CMakeCache.txt";
    if (fs::is_regular_file(cache, ec)) return {dir.string(), home_directory(cache)};
    if (dir == dir.parent_path()) break;
  }
  throw std::runtime_error("no CMakeCache.txt in any folder above " + start.string() +
                           " (the build folder of a test program holds one)");
}

const Folders& folders() {
  static const Folders found = [] {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("cannot read /proc/self/exe (where the running program lies): " + ec.message());
    return folders_of(self);
  }();
  return found;
}

const std::string& build_dir() { return folders().build; }
const std::string& source_dir() { return folders().source; }
std::string source_path(std::string_view relative) { return below(source_dir(), relative); }
std::string build_path(std::string_view relative) { return below(build_dir(), relative); }

}  // namespace tarnu_testing
