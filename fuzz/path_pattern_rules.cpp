// Path-pattern rule sets compiled for the engine (globs translated to RE2 sets) and tested.
#include "qnl_exec_signals/path_patterns.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto rules = qnl_exec_signals::parse_path_pattern_rules(text);
  if (rules) {
    const std::vector<std::string> args{"-c", "curl x"};
    for (const auto& r : **rules) {
      (void)qnl_exec_signals::condition_matches(r.condition, "C:\\Tools\\sub\\x.exe", args);
      (void)qnl_exec_signals::condition_matches(r.condition, "/usr/bin/curl", {});
    }
  }
  // The text itself as one glob.
  (void)qnl_exec_signals::GlobSet::compile({std::string(text)});
  return 0;
}
