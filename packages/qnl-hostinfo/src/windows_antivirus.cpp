// The antivirus answer: Security Center and Defender read side by side, and the primary product
// chosen from them.

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_antivirus.hpp"
#include "qnl_wire/codecs.hpp"
#include "started_blocking.hpp"

namespace qnl_hostinfo {

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_antivirus";

// Security Center's walk in a task of its own, so that Defender's reading runs beside it.
qnl_runtime::Task<void> security_center_into(std::shared_ptr<qnl_platform::Machine> machine,
                                             std::shared_ptr<std::vector<pe::SecurityCenterProduct>> out) {
  auto task = collect_security_center_products(std::move(machine));
  *out = co_await std::move(task);
}

}  // namespace

std::pair<std::string, bool> select_primary_antivirus(const std::vector<pe::SecurityCenterProduct>& products,
                                                      const std::optional<pe::DefenderDetails>& defender) {
  if (products.empty()) {
    if (defender) return {"defender", defender->antivirus_enabled};
    return {"", false};
  }
  std::vector<const pe::SecurityCenterProduct*> enabled;
  for (const auto& p : products)
    if (p.is_enabled) enabled.push_back(&p);
  if (enabled.empty()) return {products.front().vendor, false};
  if (enabled.size() == 1) return {enabled.front()->vendor, true};
  for (const auto* p : enabled) {
    if (p->vendor == "defender") continue;
    TLOG_DEBUG(kTarget, "Selected non-Defender primary (Defender likely in passive mode)", log::field("primary", p->vendor),
               log::field("total_enabled", enabled.size()));
    return {p->vendor, true};
  }
  return {enabled.front()->vendor, true};
}

qnl_runtime::Task<pe::WindowsAntivirus> detect_windows_antivirus(std::shared_ptr<qnl_platform::Machine> machine) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto products = std::make_shared<std::vector<pe::SecurityCenterProduct>>();
  auto wsc = qnl_runtime::spawn_task(executor, security_center_into(machine, products));
  auto defender_task = collect_defender_details(machine);
  auto defender = co_await std::move(defender_task);
  co_await wsc.join();

  pe::WindowsAntivirus av;
  if (defender) {
    av.defender_details = std::move(*defender);
  } else {
    TLOG_WARN(kTarget, "Defender details unavailable (third-party AV may be active)",
              log::error(defender.error().message()));
  }
  av.security_center_products = std::move(*products);
  auto [vendor, enabled] = select_primary_antivirus(av.security_center_products, av.defender_details);
  av.vendor = std::move(vendor);
  av.enabled = enabled;
  TLOG_INFO(kTarget, "Antivirus detection complete", log::field("vendor", av.vendor), log::field("enabled", av.enabled),
            log::field("security_center_count", av.security_center_products.size()),
            log::field("has_defender_details", av.defender_details.has_value()));
  av.collected_at = qnl_wire::utc_now();
  co_return av;
}

}  // namespace qnl_hostinfo
