#pragma once
// Support of the configuration tests: private temporary folders, file writing, a working-folder
// guard and the capture of the log events this library emits.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_config/paths.hpp"

namespace cli_config_test {

// A fresh folder (mode 0700) removed with its contents afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `text` to path()/relative, creating the folders on the way; returns the full path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view text) const;
  std::filesystem::path mkdir(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path path_;
};

// Changes the working folder for the guard's lifetime.
class CwdGuard {
 public:
  explicit CwdGuard(const std::filesystem::path& dir);
  ~CwdGuard();
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  std::filesystem::path saved_;
};

// One captured event: level ("DEBUG", ...), target, message, the other fields as text.
struct CapturedEvent {
  std::string level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;

  std::optional<std::string> field(std::string_view name) const;
};

// Installs (once per process) a logging that records every event of "cli_config" at DEBUG and
// above, and forgets what was captured so far.
void start_capture();
std::vector<CapturedEvent> captured();
// The captured events with this message.
std::vector<CapturedEvent> captured(std::string_view message);

// An environment made of the given variables only.
cli_config::EnvLookup env_of(std::vector<std::pair<std::string, std::string>> vars);

}  // namespace cli_config_test
