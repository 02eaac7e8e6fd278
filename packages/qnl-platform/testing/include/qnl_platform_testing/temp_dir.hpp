#pragma once
// A fresh private folder for one test, removed with everything in it when the test is done.
//
//   qnl_platform_testing::TempDir dir("qnl-storage");   // <temp>/qnl-storage-XXXXXX
//   open_store(dir.file("store.db"));

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace qnl_platform_testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tarnu-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder, as text.
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace qnl_platform_testing
