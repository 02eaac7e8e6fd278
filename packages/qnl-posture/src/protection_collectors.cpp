#include "qnl_posture/protection_collectors.hpp"

#include "proxy_utils/log.hpp"
#include "qnl_aws_lc_prov/digest.hpp"
#include "qnl_hostinfo/windows_antivirus.hpp"
#include "qnl_hostinfo/windows_bitlocker.hpp"

namespace qnl_posture {

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_posture::source";
using qnl_hostinfo::HostCollectorError;
using Answer = std::expected<HostData, HostCollectorError>;

}  // namespace

qnl_hostinfo::WindowsFirewallQueryConfig firewall_query_config(const FirewallCollectionConfig& config,
                                                               std::shared_ptr<const foundation::DigestProvider> digests) {
  qnl_hostinfo::WindowsFirewallQueryConfig out;
  out.include_port_summaries = config.include_port_summaries;
  out.include_rules = config.include_rule_samples;
  out.max_rules = config.max_rule_samples;
  out.include_network_segments = config.include_network_segments;
  if (config.include_ruleset_hash) out.digest_provider = std::move(digests);
  return out;
}

qnl_runtime::Task<HostData> firewall_answer(FirewallCollectionConfig config, qnl_hostinfo::FirewallReaders readers,
                                            std::shared_ptr<const foundation::DigestProvider> digests) {
  auto task = qnl_hostinfo::collect_windows_firewall(firewall_query_config(config, std::move(digests)), std::move(readers));
  auto state = co_await std::move(task);
  if (!state) {
    TLOG_WARN(kTarget, "Failed to query Windows firewall state", log::error(state.error().message()),
              log::field("include_port_summaries", config.include_port_summaries),
              log::field("include_rules", config.include_rule_samples));
    co_return HostData(HostData::Firewall{});
  }
  pe::Firewall firewall(std::in_place_index<1>, std::move(*state));
  co_return HostData(HostData::Firewall{std::move(firewall)});
}

qnl_runtime::Task<HostData> antivirus_answer(std::shared_ptr<qnl_platform::Machine> machine) {
  auto task = qnl_hostinfo::detect_windows_antivirus(std::move(machine));
  auto av = co_await std::move(task);
  pe::Antivirus antivirus(std::in_place_index<0>, std::move(av));
  co_return HostData(HostData::Antivirus{std::move(antivirus)});
}

qnl_runtime::Task<HostData> volume_encryption_answer(std::shared_ptr<qnl_platform::Machine> machine) {
  auto task = qnl_hostinfo::collect_volume_encryption(std::move(machine));
  auto summary = co_await std::move(task);
  if (!summary) co_return HostData(HostData::VolumeEncryption{});
  pe::VolumeEncryption encryption(std::in_place_index<1>, std::move(*summary));
  co_return HostData(HostData::VolumeEncryption{std::move(encryption)});
}

namespace {

qnl_runtime::Task<Answer> firewall_route(std::shared_ptr<qnl_platform::Machine> machine,
                                         std::shared_ptr<const foundation::DigestProvider> digests, HostQueryKind query) {
  auto config = std::get<SecurityQuery::Firewall>(std::get<SecurityQuery>(query)).collection_config;
  auto task = firewall_answer(std::move(config), qnl_hostinfo::FirewallReaders::of(machine), std::move(digests));
  co_return co_await std::move(task);
}

qnl_runtime::Task<Answer> antivirus_route(std::shared_ptr<qnl_platform::Machine> machine) {
  auto task = antivirus_answer(std::move(machine));
  co_return co_await std::move(task);
}

qnl_runtime::Task<Answer> volume_encryption_route(std::shared_ptr<qnl_platform::Machine> machine) {
  auto task = volume_encryption_answer(std::move(machine));
  co_return co_await std::move(task);
}

}  // namespace

void wire_protection_collectors(HostInfoAdapter& source, std::shared_ptr<qnl_platform::Machine> machine) {
  auto digests = qnl_aws_lc_prov::new_aws_lc_digest_provider();
  source.route(route_of(SecurityQuery::Firewall{}), [machine, digests](HostQueryKind q) {
    return firewall_route(machine, digests, std::move(q));
  });
  source.route(route_of(SecurityQuery::Antivirus{}), [machine](HostQueryKind) { return antivirus_route(machine); });
  source.route(route_of(SecurityQuery::VolumeEncryption{}),
               [machine](HostQueryKind) { return volume_encryption_route(machine); });
}

}  // namespace qnl_posture
