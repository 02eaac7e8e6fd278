#include "qnl_posture/boot_security_rows.hpp"

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_boot_integrity.hpp"
#include "qnl_hostinfo/windows_driver_signature.hpp"
#include "qnl_hostinfo/windows_driver_signing_policy.hpp"
#include "qnl_hostinfo/windows_elam.hpp"
#include "qnl_posture/machine_collectors.hpp"

namespace qnl_posture {

namespace {
namespace log = proxy_utils::log;
using qnl_hostinfo::HostCollectorError;
using Answer = std::expected<HostData, HostCollectorError>;
using MachinePtr = std::shared_ptr<qnl_platform::Machine>;

qnl_runtime::Task<Answer> boot_answer(MachinePtr machine, HostQueryKind) {
  std::function<std::expected<pe::BootIntegrityEvidence, HostCollectorError>()> reader = [machine] {
    return std::expected<pe::BootIntegrityEvidence, HostCollectorError>(qnl_hostinfo::collect_boot_integrity(*machine));
  };
  auto task = run_blocking_reader<pe::BootIntegrityEvidence>("Blocking task panicked: ", std::move(reader));
  auto evidence = co_await std::move(task);
  if (!evidence) co_return std::unexpected(std::move(evidence.error()));
  co_return HostData(HostData::BootIntegrity{std::move(*evidence)});
}

qnl_runtime::Task<Answer> elam_answer(MachinePtr machine, HostQueryKind) {
  auto task = qnl_hostinfo::collect_elam_info(machine);
  auto info = co_await std::move(task);
  if (!info) {
    TLOG_WARN("qnl_posture::source", "ELAM detection failed", log::error(info.error().message()));
    co_return HostData(HostData::Elam{std::nullopt});
  }
  co_return HostData(HostData::Elam{std::move(*info)});
}

qnl_runtime::Task<Answer> driver_signatures_answer(MachinePtr machine, HostQueryKind) {
  auto task = qnl_hostinfo::collect_driver_signatures(machine);
  auto info = co_await std::move(task);
  co_return HostData(HostData::DriverSignatures{std::move(info)});
}

qnl_runtime::Task<Answer> signing_policy_answer(MachinePtr machine, HostQueryKind) {
  std::function<std::expected<pe::DriverSigningPolicy, HostCollectorError>()> reader = [machine] {
    return std::expected<pe::DriverSigningPolicy, HostCollectorError>(
        qnl_hostinfo::collect_driver_signing_policy(*machine));
  };
  auto task = run_blocking_reader<pe::DriverSigningPolicy>("", std::move(reader));
  auto policy = co_await std::move(task);
  if (!policy) {
    TLOG_WARN("qnl_hostinfo::provider::windows_driver_signing_policy", "spawn_blocking failed for driver signing policy",
              log::error(policy.error().text()));
    co_return HostData(HostData::DriverSigningPolicy{std::nullopt});
  }
  co_return HostData(HostData::DriverSigningPolicy{std::move(*policy)});
}

}  // namespace

void wire_boot_security_collectors(HostInfoAdapter& source, MachinePtr machine) {
  for (BootQuery q : {BootQuery::SecureBoot, BootQuery::PcrSnapshot})
    source.route(route_of(HostQueryKind(q)), [machine](HostQueryKind asked) { return boot_answer(machine, std::move(asked)); });
  source.route(route_of(HostQueryKind(SecurityQuery::Elam{})),
               [machine](HostQueryKind asked) { return elam_answer(machine, std::move(asked)); });
  source.route(route_of(HostQueryKind(SecurityQuery::DriverSignatures{})),
               [machine](HostQueryKind asked) { return driver_signatures_answer(machine, std::move(asked)); });
  source.route(route_of(HostQueryKind(SecurityQuery::DriverSigningPolicy{})),
               [machine](HostQueryKind asked) { return signing_policy_answer(machine, std::move(asked)); });
}

}  // namespace qnl_posture
