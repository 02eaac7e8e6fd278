#include "qnl_posture/mdm_enrollment.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include "on_blocking_pool.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_mdm.hpp"
#include "qnl_posture/machine_collectors.hpp"

namespace qnl_posture {

namespace {
namespace asio = qnl_runtime::asio;
using qnl_hostinfo::HostCollectorError;
using qnl_hostinfo::TierFailure;
using qnl_hostinfo::TierOutcome;
using MachinePtr = std::shared_ptr<qnl_platform::Machine>;

// A blocking tier: its result, its detector's failure, or the loss of its task.
template <class T>
qnl_runtime::Task<TierOutcome<T>> blocking_tier(std::function<std::expected<T, HostCollectorError>()> detect) {
  auto task = on_blocking_pool<std::expected<T, HostCollectorError>>(std::move(detect));
  auto out = co_await std::move(task);
  if (!out) co_return std::unexpected(TierFailure{true, out.error()});
  if (!*out) co_return std::unexpected(TierFailure{false, out->error().message()});
  co_return std::move(**out);
}

qnl_runtime::Task<TierOutcome<bool>> domain_tier(MachinePtr machine) {
  auto task = collect_domain_info(std::move(machine));
  auto info = co_await std::move(task);
  if (!info) co_return std::unexpected(TierFailure{false, info.error().message()});
  co_return info->is_domain_joined;
}

}  // namespace

qnl_runtime::Task<pe::WindowsMdmInfo> detect_windows_mdm_enrollment(MachinePtr machine) {
  TLOG_DEBUG("qnl_hostinfo::provider::windows_mdm", "Querying Windows MDM enrollment state across all tiers");
  using Cert = qnl_hostinfo::CertStoreTierResult;
  using Enrollment = std::optional<qnl_hostinfo::EnrollmentsTierResult>;
  using Aad = qnl_hostinfo::AadJoinTierResult;
  using Supervised = std::optional<bool>;
  std::function<std::expected<Cert, HostCollectorError>()> t1 = [machine] {
    return std::expected<Cert, HostCollectorError>(qnl_hostinfo::detect_cert_store_tier(machine->certificates()));
  };
  std::function<std::expected<Enrollment, HostCollectorError>()> t2 = [machine] {
    return qnl_hostinfo::detect_enrollments_tier(machine->registry());
  };
  std::function<std::expected<Aad, HostCollectorError>()> t3 = [machine] {
    return qnl_hostinfo::detect_aad_join_tier(machine->registry());
  };
  std::function<std::expected<Supervised, HostCollectorError>()> t5 = [machine] {
    return std::expected<Supervised, HostCollectorError>(qnl_hostinfo::detect_policy_manager_tier(machine->registry()));
  };
  auto ex = co_await asio::this_coro::executor;
  auto op1 = asio::co_spawn(ex, blocking_tier<Cert>(std::move(t1)), asio::deferred);
  auto op2 = asio::co_spawn(ex, blocking_tier<Enrollment>(std::move(t2)), asio::deferred);
  auto op3 = asio::co_spawn(ex, blocking_tier<Aad>(std::move(t3)), asio::deferred);
  auto op4 = asio::co_spawn(ex, domain_tier(machine), asio::deferred);
  auto op5 = asio::co_spawn(ex, blocking_tier<Supervised>(std::move(t5)), asio::deferred);
  auto group = asio::experimental::make_parallel_group(std::move(op1), std::move(op2), std::move(op3), std::move(op4),
                                                       std::move(op5));
  auto [order, e1, r1, e2, r2, e3, r3, e4, r4, e5, r5] =
      co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  for (const auto& e : {e1, e2, e3, e4, e5})
    if (e) std::rethrow_exception(e);
  qnl_hostinfo::MdmTierOutcomes outcomes{std::move(r1), std::move(r2), std::move(r3), std::move(r4), std::move(r5)};
  co_return qnl_hostinfo::merge_mdm_tiers(std::move(outcomes));
}

void wire_mdm_enrollment(HostInfoAdapter& source, MachinePtr machine) {
  source.route(route_of(SecurityQuery::MdmEnrollment{}),
               [machine](HostQueryKind) -> qnl_runtime::Task<std::expected<HostData, HostCollectorError>> {
                 return [](MachinePtr m) -> qnl_runtime::Task<std::expected<HostData, HostCollectorError>> {
                   auto task = detect_windows_mdm_enrollment(std::move(m));
                   auto info = co_await std::move(task);
                   co_return HostData(HostData::MdmEnrollment{pe::MdmEnrollment(std::move(info))});
                 }(machine);
               });
}

}  // namespace qnl_posture
