#include "qnl_posture/evidence_claims.hpp"

#include "proxy_utils/log.hpp"

namespace qnl_posture {

namespace pe = qnl_posture_evidence;

PostureEvidenceError PostureEvidenceError::query_failed(qnl_hostinfo::HostCollectorError e) {
  PostureEvidenceError out(Kind::QueryFailed);
  out.collector_ = std::move(e);
  return out;
}

PostureEvidenceError PostureEvidenceError::unexpected_result_type(std::string expected, std::string got) {
  PostureEvidenceError out(Kind::UnexpectedResultType);
  out.text_ = std::move(expected);
  out.got_ = std::move(got);
  return out;
}

PostureEvidenceError PostureEvidenceError::platform_not_supported(std::string text) {
  PostureEvidenceError out(Kind::PlatformNotSupported);
  out.text_ = std::move(text);
  return out;
}

PostureEvidenceError PostureEvidenceError::data_error(std::string text) {
  PostureEvidenceError out(Kind::DataError);
  out.text_ = std::move(text);
  return out;
}

PostureEvidenceError PostureEvidenceError::internal(HostQueryError e) {
  PostureEvidenceError out(Kind::Internal);
  out.query_ = std::move(e);
  return out;
}

std::string PostureEvidenceError::message() const {
  switch (kind_) {
    case Kind::QueryFailed: return "Query failed: " + collector_->message();
    case Kind::UnexpectedResultType: return "Unexpected query result type: expected " + text_ + ", got " + got_;
    case Kind::PlatformNotSupported: return "Platform not supported: " + text_;
    case Kind::DataError: return "Data error: " + text_;
    case Kind::Internal: return "Internal error: " + query_->message();
  }
  return {};
}

std::optional<pe::BootIntegrityEvidence> boot_integrity_claim_from_answer(const HostQueryAnswer& a) {
  if (const auto* b = std::get_if<HostData::BootIntegrity>(&a.data)) return b->evidence;
  return std::nullopt;
}

std::optional<pe::Firewall> firewall_claim_from_answer(const HostQueryAnswer& a) {
  const auto* f = std::get_if<HostData::Firewall>(&a.data);
  if (!f || !f->firewall) return std::nullopt;
  const auto* windows = std::get_if<pe::WindowsFirewallState>(&*f->firewall);
  if (!windows) return std::nullopt;
  return pe::Firewall(std::in_place_index<1>, *windows);
}

qnl_runtime::Task<std::expected<pe::BootIntegrityEvidence, PostureEvidenceError>> collect_boot_integrity_claim(
    PostureProvider& provider) {
  TLOG_DEBUG("qnl_posture_evidence::boot", "Collecting boot integrity claim");
  HostQueryKind query = BootQuery::SecureBoot;
  auto answer = co_await provider.query(std::move(query));
  if (!answer) co_return std::unexpected(PostureEvidenceError::internal(std::move(answer.error())));
  auto claim = boot_integrity_claim_from_answer(*answer);
  if (!claim) co_return std::unexpected(PostureEvidenceError::data_error("No boot integrity data available"));
  co_return std::move(*claim);
}

qnl_runtime::Task<std::expected<pe::Firewall, PostureEvidenceError>> collect_firewall_claim(PostureProvider& provider) {
  FirewallCollectionConfig config;
  co_return co_await collect_firewall_claim_with_config(provider, config);
}

qnl_runtime::Task<std::expected<pe::Firewall, PostureEvidenceError>> collect_firewall_claim_with_config(
    PostureProvider& provider, FirewallCollectionConfig config) {
  TLOG_DEBUG("qnl_posture_evidence::security", "Collecting firewall claim with config: " + debug_string(config));
  HostQueryKind query = SecurityQuery::Firewall{config};
  auto answer = co_await provider.query(std::move(query));
  if (!answer) co_return std::unexpected(PostureEvidenceError::internal(std::move(answer.error())));
  auto claim = firewall_claim_from_answer(*answer);
  if (!claim) co_return std::unexpected(PostureEvidenceError::data_error("Firewall state unavailable"));
  co_return std::move(*claim);
}

}  // namespace qnl_posture
