// The firewall collection: the profiles (mandatory) and the rules (best effort) read side by side,
// then the summaries, the rule-set digest and the samples.

#include "qnl_hostinfo/windows_firewall.hpp"

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_utils.hpp"
#include "qnl_hostinfo/wmi_row.hpp"
#include "qnl_wire/codecs.hpp"
#include "started_blocking.hpp"

namespace qnl_hostinfo {

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_firewall";

HostCollectorError platform(std::string text) {
  return HostCollectorError::with_text(HostCollectorError::Kind::Platform, std::move(text));
}

std::string_view action_name(pe::FirewallAction a) {
  switch (a) {
    case pe::FirewallAction::Accept: return "Accept";
    case pe::FirewallAction::Drop: return "Drop";
    case pe::FirewallAction::Reject: return "Reject";
    case pe::FirewallAction::Unknown: return "Unknown";
  }
  return "Unknown";
}

std::string_view status_name(pe::FirewallStatus s) {
  return s == pe::FirewallStatus::VerifiedEnabled ? "VerifiedEnabled" : "VerifiedDisabled";
}

std::string lower_hex(const foundation::Bytes& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

}  // namespace

std::expected<pe::WindowsFirewallProfiles, HostCollectorError> collect_firewall_profiles(qnl_platform::Wmi& wmi) {
  auto session = wmi_connect_namespace_checked(wmi, kStandardCimv2);
  if (!session)
    return std::unexpected(
        platform("Failed to connect to WMI ROOT\\StandardCimv2 for firewall profiles: " + session.error().message()));
  auto rows = typed_query<MSFT_NetFirewallProfile>(*session);
  if (!rows) return std::unexpected(platform("MSFT_NetFirewallProfile query failed: " + rows.error().message()));
  TLOG_DEBUG(kTarget, "Queried firewall profiles", log::field("profile_count", rows->size()));

  std::optional<pe::WindowsFirewallProfileState> domain, private_profile, public_profile;
  for (const auto& row : *rows) {
    std::string name = row.Name.value_or("Unknown");
    pe::WindowsFirewallProfileState state;
    state.enabled = row.Enabled == 1u;
    state.default_inbound_action =
        row.DefaultInboundAction ? map_profile_default_action(*row.DefaultInboundAction) : pe::FirewallAction::Unknown;
    state.default_outbound_action = row.DefaultOutboundAction ? map_profile_default_action(*row.DefaultOutboundAction)
                                                              : pe::FirewallAction::Unknown;
    TLOG_DEBUG(kTarget, "Firewall profile state", log::field("profile", name), log::field("enabled", state.enabled),
               log::field("default_inbound", action_name(state.default_inbound_action)),
               log::field("default_outbound", action_name(state.default_outbound_action)));
    if (name == "Domain") {
      domain = state;
    } else if (name == "Private") {
      private_profile = state;
    } else if (name == "Public") {
      public_profile = state;
    } else {
      TLOG_WARN(kTarget, "Unexpected firewall profile name, skipping", log::field("profile", name));
    }
  }
  pe::WindowsFirewallProfiles out;
  if (domain) {
    out.domain = *domain;
  } else {
    TLOG_WARN(kTarget, "Domain profile not found in WMI results, using defaults");
  }
  if (private_profile) {
    out.private_profile = *private_profile;
  } else {
    TLOG_WARN(kTarget, "Private profile not found in WMI results, using defaults");
  }
  if (public_profile) {
    out.public_profile = *public_profile;
  } else {
    TLOG_WARN(kTarget, "Public profile not found in WMI results, using defaults");
  }
  return out;
}

FirewallReaders FirewallReaders::of(std::shared_ptr<qnl_platform::Machine> machine) {
  FirewallReaders r;
  r.profiles = [machine] { return collect_firewall_profiles(machine->wmi()); };
  r.rules = [machine] { return collect_firewall_rules(machine->wmi()); };
  return r;
}

qnl_runtime::Task<std::expected<pe::WindowsFirewallState, HostCollectorError>> collect_windows_firewall(
    WindowsFirewallQueryConfig config, FirewallReaders readers) {
  const bool has_digest = config.digest_provider != nullptr;
  if (log::enabled(log::Level::Debug, kTarget)) {
    log::Field max_rules = config.max_rules ? log::field("max_rules", *config.max_rules)
                                            : log::field("max_rules", log::DebugText{"None"});
    TLOG_DEBUG(kTarget, "Starting Windows firewall query", log::field("include_port_summaries", config.include_port_summaries),
               log::field("include_rules", config.include_rules), std::move(max_rules),
               log::field("include_network_segments", config.include_network_segments),
               log::field("has_digest_provider", has_digest));
  }
  const bool rules_needed =
      config.include_rules || config.include_port_summaries || config.include_network_segments || has_digest;

  auto executor = co_await boost::asio::this_coro::executor;
  auto profile_task = detail::start_blocking(executor, std::move(readers.profiles));
  std::optional<detail::StartedBlocking<std::expected<FirewallRulesResult, HostCollectorError>>> rule_task;
  if (rules_needed) rule_task.emplace(detail::start_blocking(executor, std::move(readers.rules)));

  std::string lost;
  auto profiles = co_await profile_task.join(&lost);
  // On failure the rule task, when started, finishes alone and its result is dropped.
  if (!profiles) co_return std::unexpected(platform("Profile query task panicked: " + lost));
  if (!*profiles) co_return std::unexpected(std::move(profiles->error()));

  pe::WindowsFirewallState state;
  state.profiles = std::move(**profiles);
  const auto& p = state.profiles;
  bool any_enabled = p.domain.enabled || p.private_profile.enabled || p.public_profile.enabled;
  state.status = any_enabled ? pe::FirewallStatus::VerifiedEnabled : pe::FirewallStatus::VerifiedDisabled;
  TLOG_INFO(kTarget, "Windows Firewall profile query complete", log::field("status", status_name(state.status)),
            log::field("domain_enabled", p.domain.enabled), log::field("private_enabled", p.private_profile.enabled),
            log::field("public_enabled", p.public_profile.enabled));

  std::optional<std::vector<pe::WindowsFirewallRuleInfo>> rules;
  if (rule_task) {
    std::string rule_lost;
    auto result = co_await rule_task->join(&rule_lost);
    if (!result) {
      TLOG_WARN(kTarget, "Firewall rule query task panicked, returning partial data", log::error(rule_lost));
    } else if (!*result) {
      TLOG_WARN(kTarget, "Firewall rule query failed, returning partial data", log::error((*result).error().message()));
    } else {
      state.rule_count = (*result)->total_rules;
      state.is_enrichment_available = (*result)->enrichment_available;
      rules = std::move((*result)->rules);
    }
  }

  if (rules && config.include_port_summaries) state.port_summary = build_port_summary(*rules);
  if (rules && config.include_network_segments) state.network_segments = collect_network_segments(*rules);
  if (rules && has_digest) {
    // The digest covers every rule in collection order, before any sampling.
    std::string text = firewall_rules_json(*rules);
    foundation::ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    auto digest_task = config.digest_provider->digest(foundation::DigestAlgorithm::Sha256, bytes);
    auto digest = co_await std::move(digest_task);
    if (!digest) {
      TLOG_WARN(kTarget, "Failed to compute ruleset hash", log::error(foundation::to_string(digest.error())));
    } else {
      state.ruleset_hash = lower_hex(digest->bytes);
      state.hash_algorithm = "SHA256";
    }
  }
  if (rules && config.include_rules) {
    bool cut = config.max_rules && rules->size() > *config.max_rules;
    if (cut) rules->resize(*config.max_rules);
    state.rules_truncated = cut;
    state.rule_samples = std::move(*rules);
  }
  TLOG_INFO(kTarget, "Windows Firewall query complete", log::field("rule_count", state.rule_count),
            log::field("has_port_summary", state.port_summary.has_value()),
            log::field("has_network_segments", state.network_segments.has_value()),
            log::field("has_ruleset_hash", state.ruleset_hash.has_value()));
  state.collected_at = qnl_wire::utc_now();
  co_return state;
}

}  // namespace qnl_hostinfo
