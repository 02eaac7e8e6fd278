// The scan of a buffer with every compiled rule set, and the matches built from rule metadata.
#include "qnl_exec_signals/yara_scanner.hpp"

#include <yara.h>

#include <climits>

#include "proxy_utils/log.hpp"
#include "qnl_exec_signals/context.hpp"

namespace qnl_exec_signals {

namespace {

namespace plog = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_exec_signals::scanner";

struct ScannerGuard {
  YR_SCANNER* s = nullptr;
  ~ScannerGuard() {
    if (s) yr_scanner_destroy(s);
  }
};

struct Collected {
  const std::string* rule_set_id;
  std::vector<YaraMatch> matches;
};

YaraMatch match_of(const YR_RULE* rule, const std::string& rule_set_id) {
  YaraMatch m;
  m.rule_name = rule->identifier;
  m.rule_set_id = rule_set_id;
  m.severity = ExecSeverity::Medium;
  const YR_META* meta;
  yr_rule_metas_foreach(rule, meta) {
    std::string_view key = meta->identifier;
    if (meta->type == META_TYPE_STRING) {
      const char* value = meta->string ? meta->string : "";
      if (key == "severity") m.severity = severity_from_text(value);
      else if (key == "attack_technique") m.attack_technique = value;
      else if (key == "atlas_technique") m.atlas_technique = value;
    } else if (meta->type == META_TYPE_BOOLEAN && key == "is_blocking") {
      m.is_blocking = meta->integer != 0;
    }
  }
  const char* tag;
  yr_rule_tags_foreach(rule, tag) { m.tags.emplace_back(tag); }
  return m;
}

int on_scan_message(YR_SCAN_CONTEXT*, int message, void* data, void* user) {
  if (message == CALLBACK_MSG_RULE_MATCHING) {
    auto* c = static_cast<Collected*>(user);
    c->matches.push_back(match_of(static_cast<const YR_RULE*>(data), *c->rule_set_id));
  }
  return CALLBACK_CONTINUE;
}

std::string engine_error_text(int code) {
  switch (code) {
    case ERROR_INSUFFICIENT_MEMORY: return "insufficient memory";
    case ERROR_TOO_MANY_SCAN_THREADS: return "too many scan threads";
    case ERROR_CALLBACK_ERROR: return "callback error";
    case ERROR_TOO_MANY_MATCHES: return "too many matches";
    case ERROR_EXEC_STACK_OVERFLOW: return "execution stack overflow";
    case ERROR_INTERNAL_FATAL_ERROR: return "internal fatal error";
    case ERROR_TOO_MANY_RE_FIBERS: return "too many regular expression fibers";
    default: return "libyara error " + std::to_string(code);
  }
}

std::unexpected<std::string> scan_error(std::string text) {
  return std::unexpected("YaraScanner::scan: YARA scan error: " + std::move(text));
}

}  // namespace

int yara_timeout_seconds(std::chrono::nanoseconds limit) {
  if (limit.count() <= 0) return 1;
  const long long secs = (limit.count() + 999'999'999) / 1'000'000'000;
  return secs > INT_MAX ? INT_MAX : static_cast<int>(secs);
}

std::expected<YaraScanOutput, std::string> YaraScanner::scan(std::span<const std::uint8_t> bytes,
                                                             std::vector<ScanTarget> targets, PlatformId collector,
                                                             std::optional<std::chrono::nanoseconds> time_limit) const {
  YaraScanClaim claim;
  if (rule_sets_.empty()) {
    claim.rule_set_id = "empty";
    claim.rule_set_hash.assign(32, 0);
  } else {
    claim.rule_set_id = rule_sets_.front().id;
    claim.rule_set_hash.assign(rule_sets_.front().digest.begin(), rule_sets_.front().digest.end());
  }
  const auto prefix = bytes.first(std::min(bytes.size(), max_scan_bytes_));
  // The limit in milliseconds, for the time-out message (whole seconds and nanoseconds).
  const std::uint64_t limit_ms =
      time_limit ? static_cast<std::uint64_t>(std::max<std::int64_t>(time_limit->count(), 0)) / 1'000'000 : 0;
  if (!rule_sets_.empty() && !ensure_yara_initialized()) return scan_error("libyara failed to start");

  std::vector<YaraMatch> matches;
  for (const auto& set : rule_sets_) {
    ScannerGuard scanner;
    if (int rc = yr_scanner_create(set.rules->native(), &scanner.s); rc != ERROR_SUCCESS)
      return scan_error(engine_error_text(rc));
    Collected collected{&set.id, {}};
    yr_scanner_set_callback(scanner.s, on_scan_message, &collected);
    yr_scanner_set_flags(scanner.s, SCAN_FLAGS_REPORT_RULES_MATCHING);
    if (time_limit) yr_scanner_set_timeout(scanner.s, yara_timeout_seconds(*time_limit));
    const int rc = yr_scanner_scan_mem(scanner.s, prefix.data(), prefix.size());
    if (rc == ERROR_SCAN_TIMEOUT) {
      if (time_limit) {
        TLOG_WARN(kTarget, "YARA rule set scan timed out — treating as no match for this event",
                  plog::field("rule_set", set.id), plog::field("timeout_ms", limit_ms));
      } else {
        TLOG_WARN(kTarget, "YARA rule set scan timed out — treating as no match for this event",
                  plog::field("rule_set", set.id));
      }
      claim.no_matches.push_back(set.id);
      continue;
    }
    if (rc != ERROR_SUCCESS) return scan_error(engine_error_text(rc));
    if (collected.matches.empty()) claim.no_matches.push_back(set.id);
    for (auto& m : collected.matches) matches.push_back(std::move(m));
  }
  claim.scan_targets = std::move(targets);
  claim.matches = matches;
  claim.scan_timestamp = qnl_wire::utc_now();
  claim.collector_uid = std::move(collector);
  return YaraScanOutput{std::move(claim), std::move(matches)};
}

}  // namespace qnl_exec_signals
