#include "authenticator/pack_refresh/apply.hpp"

#include <algorithm>

#include "authenticator/pack_refresh/convert.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_pack_store/compiled_pack.hpp"
#include "qv_ai_core/exec_policy.hpp"

namespace authenticator {

namespace {

namespace plog = proxy_utils::log;
constexpr std::string_view kTarget = "authenticator::pack_refresh";

using qnl_error::Error;
using qnl_pack_store::PackToStore;

std::unexpected<PackRejection> rejected(const std::string& id, Error e, std::string context) {
  return std::unexpected(PackRejection{id, std::move(e).context(std::move(context))});
}

}  // namespace

qnl_runtime::Task<std::expected<std::vector<PackToStore>, PackRejection>> prepare_delivered_packs(
    std::vector<DeliveredPack> packs) {
  std::vector<PackToStore> out;
  out.reserve(packs.size());
  for (auto& pack : packs) {
    const std::string id = pack.pack_id;
    std::string version = pack.manifest.version;
    std::string source_tag = pack.source_tag;
    auto manifest = convert_delivered_pack(std::move(pack));
    if (!manifest) co_return rejected(id, std::move(manifest.error()), "converting delivered pack '" + id + "'");
    auto bundle = manifest->serialize();
    if (!bundle) co_return rejected(id, Error::from(std::move(bundle.error())), "serializing pack '" + id + "'");
    // What the store will read back is what is compiled here, with the loader's own steps.
    auto stored = qnl_pack_loader::parse_pack_manifest(*bundle);
    if (!stored) co_return rejected(id, Error(stored.error().text()), "parsing bundle TOML for pack '" + id + "'");
    auto compile = qnl_pack_store::compile_pack(std::move(*stored), ".");
    auto compiled = co_await std::move(compile);
    if (!compiled) co_return rejected(id, std::move(compiled.error()), "compiling delivered pack '" + id + "'");
    out.push_back(PackToStore{id, std::move(*bundle), std::move(version), std::move(source_tag)});
  }
  co_return out;
}

qnl_runtime::Task<qnl_error::Result<void>> apply_pack_update(std::shared_ptr<PackStore> store,
                                                             ExecPolicyPublisher& publisher,
                                                             CurrentPacksResponse response) {
  std::vector<std::string> delivered;
  delivered.reserve(response.packs.size());
  for (const auto& p : response.packs) delivered.push_back(p.pack_id);

  auto prepare = prepare_delivered_packs(std::move(response.packs));
  auto prepared = co_await std::move(prepare);
  if (!prepared) {
    TLOG_ERROR(kTarget, "Delivered pack rejected; keeping the stored packs and the current policy",
               plog::field("pack_id", prepared.error().pack_id), plog::error(prepared.error().error.alternate()));
    co_return std::unexpected(std::move(prepared.error().error));
  }

  auto list = store->list_packs();
  auto stored = co_await std::move(list);
  if (!stored) co_return std::unexpected(std::move(stored.error()).context("listing stored packs for cleanup"));
  qnl_pack_store::PackSetUpdate update;
  update.store = std::move(*prepared);
  for (const auto& meta : *stored) {
    if (std::find(delivered.begin(), delivered.end(), meta.pack_id) != delivered.end()) continue;
    TLOG_INFO(kTarget, "Removing pack no longer delivered by backend", plog::field("pack_id", meta.pack_id));
    update.remove.push_back(meta.pack_id);
  }
  auto apply = store->apply_pack_set(std::move(update));
  auto applied = co_await std::move(apply);
  if (!applied) co_return std::unexpected(std::move(applied.error()).context("storing the delivered pack set"));

  // The store holds the new set from here on: what follows never fails the update.
  auto load = store->load_and_compile_packs();
  auto merged = co_await std::move(load);
  if (!merged) {
    TLOG_ERROR(kTarget, "Failed to load merged packs after update", plog::error(merged.error().alternate()));
    co_return qnl_error::Result<void>{};
  }
  auto build = qv_ai_core::ExecPolicy::from_pack_set(std::move(*merged));
  auto policy = co_await std::move(build);
  if (!policy) {
    TLOG_ERROR(kTarget, "Failed to build ExecPolicy after pack update", plog::error(policy.error().alternate()));
    co_return qnl_error::Result<void>{};
  }
  TLOG_INFO(kTarget, "Exec-signals policy reloaded from updated packs");
  SharedExecPolicy published = std::move(*policy);
  publisher.send(std::move(published));  // no receiver: the policy is simply not kept
  co_return qnl_error::Result<void>{};
}

}  // namespace authenticator
