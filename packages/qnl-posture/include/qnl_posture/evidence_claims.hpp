#pragma once
// The boot-integrity and firewall claims of an evidence bundle, asked through a posture provider:
// each asks one host query, picks its record out of the answer and returns the claim, or a
// `PostureEvidenceError` that the caller logs (and then goes on without that claim).
//
//   auto boot = co_await qnl_posture::collect_boot_integrity_claim(provider);
//   if (boot) bundle.add_claim(SubmodKey::BootIntegrity, *boot);
//   else TLOG_DEBUG(target, "failed to collect BootIntegrity claim: " + boot.error().message());
//
// Events: DEBUG "Collecting boot integrity claim" (qnl_posture_evidence::boot); DEBUG "Collecting
// firewall claim with config: FirewallCollectionConfig { ... }" (qnl_posture_evidence::security).
// The claims keep the evidence library's log targets; they live here because they ask the
// provider, which is built on the evidence records.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "qnl_hostinfo/error.hpp"
#include "qnl_posture/answer.hpp"
#include "qnl_posture/provider.hpp"
#include "qnl_posture/query_error.hpp"

namespace qnl_posture {

class PostureEvidenceError {
 public:
  enum class Kind : std::uint8_t { QueryFailed, UnexpectedResultType, PlatformNotSupported, DataError, Internal };

  static PostureEvidenceError query_failed(qnl_hostinfo::HostCollectorError e);
  static PostureEvidenceError unexpected_result_type(std::string expected, std::string got);
  static PostureEvidenceError platform_not_supported(std::string text);
  static PostureEvidenceError data_error(std::string text);
  static PostureEvidenceError internal(HostQueryError e);

  Kind kind() const { return kind_; }
  // "Query failed: {}", "Unexpected query result type: expected {}, got {}",
  // "Platform not supported: {}", "Data error: {}", "Internal error: {}".
  std::string message() const;

 private:
  explicit PostureEvidenceError(Kind k) : kind_(k) {}
  Kind kind_;
  std::string text_;
  std::string got_;
  std::optional<qnl_hostinfo::HostCollectorError> collector_;
  std::optional<HostQueryError> query_;
};

inline std::string to_string(const PostureEvidenceError& e) { return e.message(); }

// The debug form of the firewall settings: FirewallCollectionConfig { include_port_summaries:
// true, ..., preset: None }.
std::string debug_string(const FirewallCollectionConfig& c);

// The record of a boot query's answer (any BootIntegrity answer, components or not).
std::optional<qnl_posture_evidence::BootIntegrityEvidence> boot_integrity_claim_from_answer(const HostQueryAnswer& a);
// The Windows firewall claim of a firewall query's answer; nothing for another kind of data, an
// answer without state, or the state of another platform.
std::optional<qnl_posture_evidence::Firewall> firewall_claim_from_answer(const HostQueryAnswer& a);

// Boot SecureBoot. A failed query: Internal; no boot data: DataError "No boot integrity data
// available".
qnl_runtime::Task<std::expected<qnl_posture_evidence::BootIntegrityEvidence, PostureEvidenceError>>
collect_boot_integrity_claim(PostureProvider& provider);
// Security Firewall with the default settings. A failed query: Internal; no Windows firewall
// state: DataError "Firewall state unavailable".
qnl_runtime::Task<std::expected<qnl_posture_evidence::Firewall, PostureEvidenceError>> collect_firewall_claim(
    PostureProvider& provider);
qnl_runtime::Task<std::expected<qnl_posture_evidence::Firewall, PostureEvidenceError>>
collect_firewall_claim_with_config(PostureProvider& provider, FirewallCollectionConfig config);

}  // namespace qnl_posture
