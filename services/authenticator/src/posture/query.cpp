#include "authenticator/posture/query.hpp"

#include <array>

#include "authenticator/posture/platform.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_posture/evidence_claims.hpp"

namespace authenticator {

namespace pe = qnl_posture_evidence;
namespace qp = qnl_posture;
namespace log = proxy_utils::log;

namespace {

constexpr std::string_view kTarget = "authenticator::posture::query";
constexpr std::size_t kQueryCount = 10;

qnl_wire::Bytes fixed_nonce() {
  qnl_wire::Bytes out(32);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

// The DER head of an uncompressed P-256 SubjectPublicKeyInfo, without its point.
qnl_wire::Bytes placeholder_public_key_head() {
  constexpr std::array<std::uint8_t, 27> head{0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                              0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                              0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
  return qnl_wire::Bytes(head.begin(), head.end());
}

}  // namespace

std::vector<qp::HostQueryKind> posture_snapshot_queries() {
  std::vector<qp::HostQueryKind> q;
  q.reserve(kQueryCount);
  q.emplace_back(qp::SelfInfoQuery::ProcessWithModules);
  q.emplace_back(qp::SelfInfoQuery::UserContext);
  q.emplace_back(qp::SelfInfoQuery::Environment);
  q.emplace_back(qp::SelfInfoQuery::Ancestry);
  q.emplace_back(qp::SystemQuery::OsInfo);
  q.emplace_back(qp::BootQuery::SecureBoot);
  q.emplace_back(qp::SecurityQuery::SystemSecurity{std::nullopt});
  q.emplace_back(qp::SecurityQuery::VolumeEncryption{});
  q.emplace_back(qp::SecurityQuery::Firewall{qp::FirewallCollectionConfig{}});
  q.emplace_back(qp::SecurityQuery::Antivirus{});
  return q;
}

std::uint64_t whole_milliseconds(std::chrono::nanoseconds d) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = d - secs;
  return static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

qnl_runtime::Task<qnl_error::Result<pe::PostureData>> collect_posture_snapshot() {
  TLOG_DEBUG(kTarget, "creating posture provider");
  auto provider = qp::PostureProvider::create();
  co_return co_await collect_posture_snapshot_with(std::move(provider));
}

qnl_runtime::Task<qnl_error::Result<pe::PostureData>> collect_posture_snapshot_with(
    std::unique_ptr<qp::PostureProvider> provider) {
  pe::PostureData out;
  for (auto& c : provider->capabilities())
    out.capabilities.push_back(pe::CapabilityInfo{std::move(c.name), c.available, std::move(c.supported_categories)});

  auto queries = posture_snapshot_queries();
  TLOG_DEBUG(kTarget, "executing batch queries", log::field("query_count", kQueryCount));
  const auto started = std::chrono::steady_clock::now();
  auto answers = co_await provider->query_batch(queries);
  out.query_duration_ms = whole_milliseconds(std::chrono::steady_clock::now() - started);
  TLOG_DEBUG(kTarget, "batch query completed", log::field("query_duration_ms", out.query_duration_ms));

  std::optional<pe::ProcessInfo> process;
  std::optional<pe::OsInfo> os_info;
  std::optional<pe::SecurityInfo> security;
  for (const auto& answer : answers) {
    if (!answer) continue;
    const auto& data = answer->data;
    if (const auto* p = std::get_if<qp::HostData::CurrentProcess>(&data)) {
      process = p->process;
    } else if (const auto* a = std::get_if<qp::HostData::Ancestry>(&data)) {
      out.ancestors = a->ancestors;
    } else if (const auto* o = std::get_if<qp::HostData::OsInfo>(&data)) {
      auto converted = os_info_from_host(o->info);
      if (!converted) co_return std::unexpected(std::move(converted.error()));
      os_info = std::move(*converted);
    } else if (std::holds_alternative<qp::HostData::SystemSecurity>(data)) {
      auto converted = security_info_from_host(data);
      if (converted) security = std::move(*converted);
    }
  }
  if (security) {
    for (const auto& answer : answers) {
      if (!answer) continue;
      const auto* av = std::get_if<qp::HostData::Antivirus>(&answer->data);
      if (!av || !av->antivirus) continue;
      if (const auto* w = std::get_if<pe::WindowsAntivirus>(&*av->antivirus)) {
        security->endpoint_protection_enabled = w->enabled;
        break;
      }
    }
  }

  if (!process) co_return qnl_error::fail("Failed to query current process information");
  if (!os_info) co_return qnl_error::fail("Failed to query OS information");
  if (!security) {
    // Only a host whose security facts need interfaces it does not have may go without them.
    if (os_info->family == qv_ai_domain::OsFamily::Windows) co_return qnl_error::fail("Failed to query security posture");
    security = pe::SecurityInfo{os_info->family, std::nullopt, std::nullopt, std::nullopt, qnl_wire::JsonValue()};
    TLOG_DEBUG(kTarget, "no system-security record on this platform; security flags unknown");
  }

  TLOG_DEBUG(kTarget, "creating evidence bundle");
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) co_return qnl_error::fail("system clock is before the Unix epoch");
  auto built = pe::EvidenceBundleBuilder()
                   .iat(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count())
                   .attester_id(pe::AttesterId::not_enrolled(pe::NotEnrolledId(std::in_place_index<1>, "local-proxy-posture")))
                   .eat_nonce(fixed_nonce())
                   .cnf_public_key_spki_der(placeholder_public_key_head())
                   .build();
  if (!built) co_return qnl_error::fail(built.error().text());
  pe::EvidenceBundle bundle = std::move(*built);

  std::uint64_t success = 0;
  std::uint64_t failure = 2;
  TLOG_DEBUG(kTarget, "skipped SystemSecurity claim: not supported on this platform");
  TLOG_DEBUG(kTarget, "skipped VolumeEncryption claim: not supported on this platform");

  auto firewall = co_await qp::collect_firewall_claim(*provider);
  if (firewall) {
    bundle.add_claim(pe::SubmodKey::Firewall, pe::SubmodClaim(std::move(*firewall)));
    ++success;
    TLOG_DEBUG(kTarget, "collected Firewall claim");
  } else {
    ++failure;
    TLOG_DEBUG(kTarget, "failed to collect Firewall claim: " + firewall.error().message());
  }
  auto boot = co_await qp::collect_boot_integrity_claim(*provider);
  if (boot) {
    bundle.add_claim(pe::SubmodKey::BootIntegrity, pe::SubmodClaim(std::move(*boot)));
    ++success;
    TLOG_DEBUG(kTarget, "collected BootIntegrity claim");
  } else {
    ++failure;
    TLOG_DEBUG(kTarget, "failed to collect BootIntegrity claim: " + boot.error().message());
  }
  TLOG_DEBUG(kTarget, "claims collected", log::field("success_count", success), log::field("failure_count", failure));

  auto json = bundle.to_json();
  const std::uint64_t json_size = json ? json->size() : 0;
  TLOG_DEBUG(kTarget, "evidence bundle size", log::field("json_size_bytes", json_size));

  out.current_process = std::move(*process);
  out.os_info = std::move(*os_info);
  out.security_info = std::move(*security);
  out.query_count = kQueryCount;
  out.evidence_stats = pe::EvidenceStats{success, failure, bundle.submods.size(), json_size};
  out.evidence = std::move(bundle);
  out.collected_at = qnl_wire::utc_now();
  provider.reset();
  co_return out;
}

}  // namespace authenticator
