#pragma once
// Shared by the exec-signals tests: one runtime to run the tasks on, a private temporary folder,
// inputs and the log capture.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "proxy_utils/log_capture.hpp"
#include "qnl_exec_signals/engine.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_runtime_testing/await.hpp"

namespace exec_test {

using namespace qnl_exec_signals;

using qnl_runtime_testing::runtime;

template <class T>
T run(Task<T> task) {
  return qnl_runtime_testing::await(std::move(task));
}

inline void capture_logs() {
  proxy_utils::LogCapture::install("qnl_exec_signals=trace");
  proxy_utils::LogCapture::clear();
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qnl_exec_signals_XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, std::string_view content) const {
    auto p = path_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::filesystem::path path_;
};

inline ExecInput input_for(const std::filesystem::path& exe, ExecEventKind kind = ExecEventKind::policy_query(),
                           std::vector<std::string> args = {}) {
  ExecInput in;
  in.executable = ExecutableRef::resolved(exe);
  in.binary = BinarySource::path(exe);
  in.kind = kind;
  in.args = std::move(args);
  return in;
}

// The output of a shell command (its first word), for cross-checks with coreutils.
inline std::string first_word_of(const std::string& cmd) {
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
  }
  return out.substr(0, out.find_first_of(" \n"));
}

}  // namespace exec_test
