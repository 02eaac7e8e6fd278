#include "qnl_posture/security_posture.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include <functional>

#include "proxy_utils/log.hpp"
#include "qnl_error/diagnostic.hpp"
#include "qnl_hostinfo/wdac_detection.hpp"
#include "qnl_hostinfo/windows_applocker.hpp"
#include "qnl_hostinfo/windows_asr_rules.hpp"
#include "qnl_hostinfo/windows_audit_policy.hpp"
#include "qnl_hostinfo/windows_exploit_protection.hpp"
#include "qnl_hostinfo/windows_powershell.hpp"
#include "qnl_hostinfo/windows_wdac.hpp"
#include "qnl_posture/machine_collectors.hpp"
#include "on_blocking_pool.hpp"

namespace qnl_posture {

namespace {
namespace log = proxy_utils::log;
namespace asio = qnl_runtime::asio;
using qnl_hostinfo::HostCollectorError;
using MachinePtr = std::shared_ptr<qnl_platform::Machine>;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::system_impl";

std::string opt_debug(const std::optional<bool>& v) {
  return qnl_error::diag_option(false, v ? std::optional<std::string>(*v ? "true" : "false") : std::nullopt);
}
log::Field opt_field(std::string name, const std::optional<bool>& v) {
  return log::field(std::move(name), log::DebugText{opt_debug(v)});
}

std::string dep_debug(const std::optional<pe::DepPolicy>& p) {
  static constexpr const char* kNames[] = {"AlwaysOff", "AlwaysOn", "OptIn", "OptOut"};
  return qnl_error::diag_option(false, p ? std::optional<std::string>(kNames[static_cast<int>(*p)]) : std::nullopt);
}

}  // namespace

qnl_runtime::Task<std::optional<std::vector<pe::WdacPolicy>>> query_citool_policies(MachinePtr machine) {
  using R = std::optional<std::vector<pe::WdacPolicy>>;
  std::function<R()> fn = [machine] {
    return qnl_hostinfo::query_citool_policies_blocking(machine->system(), machine->programs());
  };
  auto task = on_blocking_pool<R>(std::move(fn));
  auto out = co_await std::move(task);
  if (!out) {  // the run could not be awaited
    qnl_hostinfo::log_citool_unavailable(out.error());
    co_return std::nullopt;
  }
  co_return std::move(*out);
}

qnl_runtime::Task<pe::WdacEnforcementMode> query_wdac_enforcement_mode(MachinePtr machine) {
  using R = std::optional<std::uint32_t>;
  std::function<R()> fn = [machine] { return qnl_hostinfo::query_umci_enforcement_status(machine->wmi()); };
  auto task = on_blocking_pool<R>(std::move(fn));
  auto code = co_await std::move(task);
  if (!code) {
    TLOG_DEBUG("qnl_hostinfo::provider::windows_wdac", "WMI query task panicked",
               log::field("graceful_degradation", true), log::error(code.error()));
    co_return pe::WdacEnforcementMode::Unknown;
  }
  co_return qnl_hostinfo::wdac_mode_from_code(*code);
}

qnl_runtime::Task<std::vector<pe::WdacPolicy>> collect_wdac_policies(MachinePtr machine) {
  using Files = std::vector<qnl_wire::Uuid>;
  std::function<Files()> scan = [machine] {
    return qnl_hostinfo::detect_wdac_policy_files(machine->files(), machine->system());
  };
  auto ex = co_await asio::this_coro::executor;
  auto files_op = asio::co_spawn(ex, on_blocking_pool<Files>(std::move(scan)), asio::deferred);
  auto mode_op = asio::co_spawn(ex, query_wdac_enforcement_mode(machine), asio::deferred);
  auto citool_op = asio::co_spawn(ex, query_citool_policies(machine), asio::deferred);
  auto group = asio::experimental::make_parallel_group(std::move(files_op), std::move(mode_op), std::move(citool_op));
  auto [order, e1, files, e2, mode, e3, citool] =
      co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  for (const auto& e : {e1, e2, e3})
    if (e) std::rethrow_exception(e);
  co_return qnl_hostinfo::combine_wdac_sources(std::move(citool), std::move(files), mode);
}

qnl_runtime::Task<std::expected<std::optional<pe::AppLockerStatus>, HostCollectorError>> collect_applocker_status(
    MachinePtr machine) {
  using R = std::optional<pe::AppLockerStatus>;
  std::function<std::expected<R, HostCollectorError>()> fn = [machine] {
    return qnl_hostinfo::read_applocker_status(machine->registry(), machine->services());
  };
  auto task = run_blocking_reader<R>("Task join error: ", std::move(fn));
  co_return co_await std::move(task);
}

qnl_runtime::Task<pe::WindowsSystemSecurity> collect_security_posture(MachinePtr machine) {
  TLOG_DEBUG(kTarget, "Collecting Windows security posture");
  pe::WindowsSystemSecurity out;

  out.exploit_protection = qnl_hostinfo::read_exploit_protection(machine->registry(), machine->system());
  const auto& ep = out.exploit_protection;
  TLOG_DEBUG(kTarget, "Exploit protection status collected",
             log::field("dep_policy", log::DebugText{dep_debug(ep.dep_policy)}), opt_field("sehop_enabled", ep.sehop_enabled),
             opt_field("mandatory_aslr", ep.mandatory_aslr_enabled), opt_field("cet_available", ep.cet_available),
             opt_field("gpo_managed", ep.is_group_policy_managed));

  out.powershell_security = qnl_hostinfo::read_powershell_security(machine->registry());
  const auto& ps = out.powershell_security;
  TLOG_DEBUG(kTarget, "PowerShell security config collected", opt_field("clm", ps.constrained_language_mode),
             opt_field("script_block_logging", ps.script_block_logging_enabled),
             opt_field("module_logging", ps.module_logging_enabled), opt_field("transcription", ps.transcription_enabled),
             opt_field("gpo_managed", ps.is_group_policy_managed));

  out.asr_rules = qnl_hostinfo::collect_asr_rules_status(machine->registry());
  const auto& asr = out.asr_rules;
  TLOG_DEBUG(kTarget, "ASR rules status collected", log::field("rule_count", asr.rules.size()),
             log::field("block", asr.block_count), log::field("audit", asr.audit_count),
             log::field("warn", asr.warn_count), opt_field("gpo_managed", asr.is_group_policy_managed));

  out.audit_policy = qnl_hostinfo::collect_audit_policy(machine->registry(), machine->services());
  const auto& ap = out.audit_policy;
  TLOG_DEBUG(kTarget, "Audit policy config collected", opt_field("advanced_policy", ap.is_advanced_policy),
             opt_field("command_line_auditing", ap.command_line_auditing_enabled),
             opt_field("crash_on_audit_fail", ap.crash_on_audit_fail), opt_field("sysmon_running", ap.sysmon_running),
             opt_field("event_forwarding", ap.event_forwarding_configured),
             log::field("security_log_max_size",
                        log::DebugText{qnl_error::diag_option(
                            false, ap.security_log_max_size_bytes
                                       ? std::optional<std::string>(std::to_string(*ap.security_log_max_size_bytes))
                                       : std::nullopt)}),
             opt_field("gpo_managed", ap.is_group_policy_managed));

  // The four slower readers together, joined before the record is built.
  auto ex = co_await asio::this_coro::executor;
  auto domain_op = asio::co_spawn(ex, collect_domain_info(machine), asio::deferred);
  auto vbs_op = asio::co_spawn(ex, collect_vbs_status(machine), asio::deferred);
  auto wdac_op = asio::co_spawn(ex, collect_wdac_policies(machine), asio::deferred);
  auto applocker_op = asio::co_spawn(ex, collect_applocker_status(machine), asio::deferred);
  auto group = asio::experimental::make_parallel_group(std::move(domain_op), std::move(vbs_op), std::move(wdac_op),
                                                       std::move(applocker_op));
  auto [order, e1, domain, e2, vbs, e3, wdac, e4, applocker] =
      co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  for (const auto& e : {e1, e2, e3, e4})
    if (e) std::rethrow_exception(e);

  if (domain) {
    TLOG_INFO(kTarget, "Domain info collected");
    out.domain_info = std::move(*domain);
  } else {
    TLOG_ERROR(kTarget, "Domain info collection failed: " + domain.error().message());
  }
  if (vbs) {
    TLOG_INFO(kTarget, "VBS status collected");
    out.vbs_status = std::move(*vbs);
  } else {
    TLOG_WARN(kTarget, "VBS status unavailable: " + vbs.error().message() + " (expected on Windows 10 Home or older)");
  }
  out.wdac_policies = std::move(wdac);
  if (applocker)
    out.applocker_status = std::move(*applocker);
  else
    TLOG_WARN(kTarget, "AppLocker status query failed", log::error(applocker.error().message()));
  out.collected_at = qnl_wire::utc_now();
  co_return out;
}

void wire_security_posture(HostInfoAdapter& source, MachinePtr machine) {
  HostInfoAdapter::Collector answer = [machine](HostQueryKind) {
    return [](MachinePtr m) -> qnl_runtime::Task<std::expected<HostData, HostCollectorError>> {
      auto task = collect_security_posture(std::move(m));
      auto record = co_await std::move(task);
      co_return HostData(HostData::SystemSecurity{std::move(record)});
    }(machine);
  };
  source.route(route_of(SecurityQuery::SecurityModules{}), answer);
  source.route(route_of(SecurityQuery::SystemSecurity{}), answer);
}

}  // namespace qnl_posture
