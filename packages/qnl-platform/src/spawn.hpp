#pragma once
// What the process starters share: the argument and environment vectors posix_spawn takes, and
// the attributes every child starts with (the usual signals at their default actions, no signal
// blocked), so a child behaves the same whatever this process ignores or blocks.

#include <spawn.h>

#include <string>
#include <vector>

namespace qnl_platform::detail {

// NULL-terminated pointers into `text` (which must outlive them).
class CStrings {
 public:
  explicit CStrings(std::vector<std::string> text) : text_(std::move(text)) {
    for (auto& t : text_) ptrs_.push_back(t.data());
    ptrs_.push_back(nullptr);
  }
  char* const* get() { return ptrs_.data(); }

 private:
  std::vector<std::string> text_;
  std::vector<char*> ptrs_;
};

class SpawnAttributes {
 public:
  SpawnAttributes();
  ~SpawnAttributes();
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// posix_spawnp for a bare name, posix_spawn for a path; 0 or the error number.
int spawn(pid_t* pid, const std::string& program, const posix_spawn_file_actions_t* actions, char* const* argv,
          char* const* envp);

}  // namespace qnl_platform::detail
