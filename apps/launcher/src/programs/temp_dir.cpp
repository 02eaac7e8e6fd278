#include "launcher/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "qnl_platform/paths.hpp"

namespace launcher {

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

std::expected<TempDir, std::error_code> create_temp_dir() {
  std::string pattern = (qnl_platform::temp_dir() / "tarnu-agent-XXXXXX").string();
  // mkdtemp creates the folder with mode 0700 under a name no other launch can hold.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::error_code(errno, std::generic_category()));
  return TempDir(std::filesystem::path(pattern));
}

}  // namespace launcher
