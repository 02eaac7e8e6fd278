#pragma once
// Compiled YARA rule sets: one rule set's text compiled once and shared, read-only, by every scan.
//
//   auto set = compile_yara_set("pack-a/yara", text);   // or "YARA compile error: line 3: ..."
//   YaraScanner scanner({*set});                          // yara_scanner.hpp
//
// Rule texts come from the cloud: `include` directives are refused at compile time (no file is
// ever opened by the compiler), so a delivered rule cannot read local files.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "qnl_exec_signals/exec_input.hpp"

struct YR_RULES;

namespace qnl_exec_signals {

// The compiled rules of one set (libyara's rules object), freed with the last holder.
class YaraRules {
 public:
  explicit YaraRules(YR_RULES* rules) : rules_(rules) {}
  ~YaraRules();
  YaraRules(const YaraRules&) = delete;
  YaraRules& operator=(const YaraRules&) = delete;
  YR_RULES* native() const { return rules_; }

 private:
  YR_RULES* rules_;
};

struct CompiledYaraSet {
  std::string id;
  std::shared_ptr<const YaraRules> rules;
  Sha256 digest{};  // SHA-256 of exactly the text compiled
};

// One compiler per set, the whole text as one source. Failures: "SHA-256 digest of YARA source
// failed: <cause>", "SHA-256 digest was not 32 bytes", "YARA compile error: <compiler's messages>".
std::expected<CompiledYaraSet, std::string> compile_yara_set(std::string id, std::string_view text);

// Starts libyara once per process (later calls do nothing); false when it cannot start.
bool ensure_yara_initialized();

}  // namespace qnl_exec_signals
