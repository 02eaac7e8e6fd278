#pragma once
// Shared by the pack-store tests: a folder to write files into, rule-set references, the log
// capture and a runtime.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "proxy_utils/log_capture.hpp"
#include "qnl_pack_loader/manifest.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_runtime_testing/await.hpp"

namespace pack_test {

using qnl_pack_loader::RawRuleKind;
using qnl_pack_loader::RuleSetRef;

class Files : public qnl_platform_testing::TempDir {
 public:
  Files() : TempDir("qnl-pack-store") {}
  std::filesystem::path write(const std::string& relative, std::string_view text) const {
    auto p = path() / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

inline RuleSetRef inline_set(std::string id, RawRuleKind kind, std::string text) {
  RuleSetRef r;
  r.id = std::move(id);
  r.kind = kind;
  r.source = std::move(text);
  return r;
}

template <class T>
T run(qnl_runtime::Task<T> task) {
  return qnl_runtime_testing::await(std::move(task));
}

inline void capture_logs() {
  proxy_utils::LogCapture::install("qnl_pack_loader=trace");
  proxy_utils::LogCapture::clear();
}

// The messages of an error's chain joined by " / ".
template <class E>
std::string chain_of(const E& e) {
  std::string out;
  for (const auto& m : e.chain()) out += (out.empty() ? "" : " / ") + m;
  return out;
}

}  // namespace pack_test
