#include "authenticator/http/exec_policy.hpp"

#include "proxy_utils/log.hpp"
#include "qnl_pack_store/pack_store.hpp"
#include "qv_ai_core/exec_policy.hpp"

namespace authenticator {

namespace {
namespace plog = proxy_utils::log;
constexpr std::string_view kTarget = "authenticator::http::state";
}  // namespace

qnl_runtime::Task<ExecSignalsPolicy> load_exec_signals_policy(std::filesystem::path packs_db_path) {
  ExecSignalsPolicy out;
  const std::string path_text = packs_db_path.string();
  auto open = qnl_pack_store::open_pack_store(packs_db_path);
  auto store = co_await std::move(open);
  if (!store) {
    TLOG_WARN(kTarget, "Failed to open exec-signals pack store", plog::error(store.error().report()),
              plog::field("path", path_text));
    co_return out;
  }
  out.pack_store = *store;

  auto load = out.pack_store->load_and_compile_packs();
  auto pack = co_await std::move(load);
  if (!pack) {
    TLOG_DEBUG(kTarget, "No active packs in store yet", plog::error(pack.error().report()), plog::field("path", path_text));
    co_return out;
  }

  auto build = qv_ai_core::ExecPolicy::from_pack_set(std::move(*pack));
  auto policy = co_await std::move(build);
  if (!policy) {
    TLOG_WARN(kTarget, "Failed to build ExecPolicy from detection packs", plog::error(policy.error().report()));
    co_return out;
  }
  TLOG_INFO(kTarget, "Exec-signals policy loaded from pack store", plog::field("path", path_text));
  out.policy = std::move(*policy);
  co_return out;
}

}  // namespace authenticator
