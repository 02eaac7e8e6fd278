#pragma once
// For tests that run a tool through the shell: everything the command writes on its standard
// output (add "2>&1" to the command for its errors too).
//
//   auto out = qnl_platform_testing::command_output(tool + " --pack '" + pack + "' 2>&1");

#include <cstdio>
#include <string>

namespace qnl_platform_testing {

inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

}  // namespace qnl_platform_testing
