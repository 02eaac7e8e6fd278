#pragma once
// An owned temporary folder: made fresh and private (mode 0700, a unique name in the system's
// temporary folder), deleted with everything in it when the owner lets it go. Deletion errors
// are ignored.
//
//   auto dir = launcher::create_temp_dir();      // std::expected<TempDir, std::error_code>
//   write(dir->path() / "crush.json");
//   // ~TempDir: the folder and its content are gone

#include <expected>
#include <filesystem>
#include <system_error>

namespace launcher {

class TempDir {
 public:
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  void remove() noexcept;
  friend std::expected<TempDir, std::error_code> create_temp_dir();

  std::filesystem::path path_;
};

// A new folder "tarnu-agent-XXXXXX" in the system's temporary folder; the system's error when
// it cannot be made.
std::expected<TempDir, std::error_code> create_temp_dir();

}  // namespace launcher
