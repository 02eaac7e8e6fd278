#include "qnl_pack_store/pack_store.hpp"

#include <algorithm>
#include <array>

#include "proxy_utils/log.hpp"
#include "qnl_storage/kv_error.hpp"
#include "qnl_wire/record.hpp"

namespace qnl_pack_store {

namespace {

namespace plog = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_pack_loader::sqlite";
constexpr std::string_view kIndexKey = "pack:index";

using qnl_error::Error;
using qnl_error::fail;

std::string bundle_key(std::string_view id) { return "pack:" + std::string(id) + ":bundle"; }
std::string meta_key(std::string_view id) { return "pack:" + std::string(id) + ":meta"; }

std::unexpected<Error> failed(std::string message, std::string cause) {
  return std::unexpected(Error(std::move(cause)).context(std::move(message)));
}
std::unexpected<Error> wrapped(Error e, std::string message) { return std::unexpected(std::move(e).context(std::move(message))); }

// Reads and writes that work on the store and on one of its transactions alike.
template <class Rows>
Task<Result<std::string>> get_text(Rows& rows, std::string key) {
  auto step = rows.get(key);
  auto r = co_await std::move(step);
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto bad = qnl_storage::utf8_error(r->value))
    co_return std::unexpected(qnl_storage::to_error(qnl_storage::KvError::backend("utf8: " + *bad)));
  co_return std::string(r->value.begin(), r->value.end());
}

template <class Rows>
Task<Result<void>> put_text(Rows& rows, std::string key, std::string_view text) {
  qnl_storage::VersionedValue v{std::nullopt, qnl_storage::Bytes(text.begin(), text.end())};
  auto step = rows.put(key, std::move(v));
  co_return co_await std::move(step);
}

template <class Rows>
Task<Result<std::vector<std::string>>> read_index(Rows& rows) {
  auto step = get_text(rows, std::string(kIndexKey));
  auto text = co_await std::move(step);
  if (!text) {
    if (qnl_storage::is_not_found(text.error())) co_return std::vector<std::string>{};
    co_return wrapped(std::move(text.error()), "reading pack index");
  }
  auto ids = qnl_wire::from_json<std::vector<std::string>>(*text);
  if (!ids) co_return failed("parsing pack index", ids.error().text());
  co_return std::move(*ids);
}

template <class Rows>
Task<Result<void>> write_index(Rows& rows, const std::vector<std::string>& ids) {
  std::string text;
  text.reserve(128);
  text = qnl_wire::to_json(ids);
  auto step = put_text(rows, std::string(kIndexKey), text);
  auto r = co_await std::move(step);
  if (!r) co_return wrapped(std::move(r.error()), "writing pack index");
  co_return Result<void>{};
}

template <class Rows>
Task<Result<PackMeta>> read_meta(Rows& rows, std::string id) {
  auto step = get_text(rows, meta_key(id));
  auto text = co_await std::move(step);
  if (!text) co_return wrapped(std::move(text.error()), "reading metadata for pack '" + id + "'");
  auto meta = qnl_wire::from_json<PackMeta>(*text);
  if (!meta) co_return failed("parsing metadata for pack '" + id + "'", meta.error().text());
  co_return std::move(*meta);
}

// What `store_pack` checks before it writes: the bundle reads as a manifest whose rule sets all
// carry their text.
Result<qnl_pack_loader::PackManifest> checked_bundle(const PackToStore& p) {
  auto m = qnl_pack_loader::parse_pack_manifest(p.bundle);
  if (!m) return failed("parsing bundle TOML for pack '" + p.pack_id + "'", m.error().text());
  for (const auto& rs : m->rule_sets) {
    if (rs.source_file || rs.source_dir)
      return fail("pack '" + p.pack_id + "' rule set '" + rs.id +
                  "' has unresolved file refs — run PackBundler::bundle() before storing");
  }
  return std::move(*m);
}

Task<Result<void>> write_pack_rows(qnl_storage::KvTransaction& txn, const PackToStore& p) {
  auto bundle = put_text(txn, bundle_key(p.pack_id), p.bundle);
  auto r = co_await std::move(bundle);
  if (!r) co_return wrapped(std::move(r.error()), "storing bundle for pack '" + p.pack_id + "'");
  const PackMeta meta{p.pack_id, p.version, p.source_tag, qnl_wire::utc_now(), true};
  std::string text;
  text.reserve(128);
  text = qnl_wire::to_json(meta);
  auto put_meta = put_text(txn, meta_key(p.pack_id), text);
  r = co_await std::move(put_meta);
  if (!r) co_return wrapped(std::move(r.error()), "storing metadata for pack '" + p.pack_id + "'");
  co_return Result<void>{};
}

Task<Result<void>> delete_pack_rows(qnl_storage::KvTransaction& txn, const std::string& id) {
  const std::array<std::string, 2> keys{bundle_key(id), meta_key(id)};
  for (const auto& key : keys) {
    auto step = txn.remove(key);
    auto r = co_await std::move(step);
    if (!r && !qnl_storage::is_not_found(r.error())) co_return wrapped(std::move(r.error()), "deleting '" + key + "'");
  }
  co_return Result<void>{};
}

void log_stored(const PackToStore& p, const qnl_pack_loader::PackManifest& m) {
  TLOG_INFO(kTarget, "Pack stored", plog::field("pack_id", p.pack_id), plog::field("version", p.version),
            plog::field("source_tag", p.source_tag),
            plog::field("entity_defs", static_cast<std::uint64_t>(m.entity_definitions.size())),
            plog::field("rule_sets", static_cast<std::uint64_t>(m.rule_sets.size())));
}

std::string list_text(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", \"" : "\"") + ids[i] + "\"";
  return out + "]";
}

}  // namespace

Task<Result<std::vector<std::string>>> PackStore::read_pack_index() { return read_index(*kv_); }

Task<Result<void>> PackStore::write_pack_index(std::vector<std::string> ids) {
  auto step = write_index(*kv_, ids);
  co_return co_await std::move(step);
}

Task<Result<PackMeta>> PackStore::read_pack_meta(std::string pack_id) { return read_meta(*kv_, std::move(pack_id)); }

Task<Result<void>> PackStore::store_pack(std::string pack_id, std::string bundle, std::string version,
                                         std::string source_tag) {
  PackSetUpdate update;
  update.store.push_back({std::move(pack_id), std::move(bundle), std::move(version), std::move(source_tag)});
  auto step = apply_pack_set(std::move(update));
  co_return co_await std::move(step);
}

Task<Result<void>> PackStore::remove_pack(std::string pack_id) {
  PackSetUpdate update;
  update.remove.push_back(std::move(pack_id));
  auto step = apply_pack_set(std::move(update));
  co_return co_await std::move(step);
}

Task<Result<void>> PackStore::apply_pack_set(PackSetUpdate update) {
  std::vector<qnl_pack_loader::PackManifest> manifests;
  for (const auto& p : update.store) {
    auto m = checked_bundle(p);
    if (!m) co_return std::unexpected(std::move(m.error()));
    manifests.push_back(std::move(*m));
  }
  auto begin = kv_->begin();
  auto txn = co_await std::move(begin);
  if (!txn) co_return wrapped(std::move(txn.error()), "opening a pack store transaction");
  auto& t = **txn;
  for (const auto& p : update.store) {
    auto step = write_pack_rows(t, p);
    auto r = co_await std::move(step);
    if (!r) co_return std::unexpected(std::move(r.error()));  // the transaction rolls back
  }
  for (const auto& id : update.remove) {
    auto step = delete_pack_rows(t, id);
    auto r = co_await std::move(step);
    if (!r) co_return std::unexpected(std::move(r.error()));
  }
  auto read = read_index(t);
  auto index = co_await std::move(read);
  if (!index) co_return std::unexpected(std::move(index.error()));
  const std::vector<std::string> before = *index;
  for (const auto& p : update.store) {
    if (std::find(index->begin(), index->end(), p.pack_id) == index->end()) index->push_back(p.pack_id);
  }
  for (const auto& id : update.remove) std::erase(*index, id);
  // A removal rewrites the index even when it does not change; a store only when it adds an id.
  if (*index != before || !update.remove.empty()) {
    auto write = write_index(t, *index);
    auto r = co_await std::move(write);
    if (!r) co_return std::unexpected(std::move(r.error()));
  }
  auto commit = t.commit();
  auto done = co_await std::move(commit);
  if (!done) co_return wrapped(std::move(done.error()), "committing the pack store transaction");
  for (std::size_t i = 0; i < update.store.size(); ++i) log_stored(update.store[i], manifests[i]);
  for (const auto& id : update.remove) TLOG_INFO(kTarget, "Pack removed", plog::field("pack_id", id));
  co_return Result<void>{};
}

Task<Result<std::vector<PackMeta>>> PackStore::list_packs() {
  auto read = read_index(*kv_);
  auto index = co_await std::move(read);
  if (!index) co_return std::unexpected(std::move(index.error()));
  std::vector<PackMeta> out;
  for (const auto& id : *index) {
    auto step = read_meta(*kv_, id);
    auto meta = co_await std::move(step);
    if (!meta) {
      TLOG_WARN(kTarget, "Failed to read pack metadata", plog::field("pack_id", id),
                plog::field("error", meta.error().message()));
      continue;
    }
    out.push_back(std::move(*meta));
  }
  co_return out;
}

Task<Result<CompiledPack>> PackStore::load_pack(std::string pack_id) {
  auto read = get_text(*kv_, bundle_key(pack_id));
  auto text = co_await std::move(read);
  if (!text) co_return wrapped(std::move(text.error()), "reading bundle for pack '" + pack_id + "'");
  auto manifest = qnl_pack_loader::parse_pack_manifest(*text);
  if (!manifest) co_return failed("parsing bundle for pack '" + pack_id + "'", manifest.error().text());
  text->clear();
  auto compile = compile_pack(std::move(*manifest), ".");
  auto pack = co_await std::move(compile);
  if (!pack) co_return wrapped(std::move(pack.error()), "compiling pack '" + pack_id + "'");
  co_return std::move(*pack);
}

Task<Result<CompiledPack>> PackStore::load_and_compile_packs() {
  auto read = read_index(*kv_);
  auto index = co_await std::move(read);
  if (!index) co_return std::unexpected(std::move(index.error()));
  std::vector<std::string> active;
  for (const auto& id : *index) {
    auto step = read_meta(*kv_, id);
    auto meta = co_await std::move(step);
    if (!meta) {
      TLOG_WARN(kTarget, "Failed to read pack metadata, skipping", plog::field("pack_id", id),
                plog::field("error", meta.error().message()));
      continue;
    }
    if (meta->active) active.push_back(id);
  }
  if (active.empty()) co_return fail("no active packs in store");
  std::vector<CompiledPack> packs;
  packs.reserve(active.size());
  for (const auto& id : active) {
    auto step = load_pack(id);
    auto pack = co_await std::move(step);
    if (!pack) co_return wrapped(std::move(pack.error()), "loading pack '" + id + "'");
    packs.push_back(std::move(*pack));
  }
  TLOG_DEBUG(kTarget, "Merging packs", plog::field("pack_count", static_cast<std::uint64_t>(packs.size())),
             plog::field("pack_ids", list_text(active)));
  co_return merge_packs(std::move(packs));
}

Task<Result<std::shared_ptr<PackStore>>> open_pack_store(std::filesystem::path path) {
  auto open = qnl_storage::open_kv_path(path.string());
  auto kv = co_await std::move(open);
  if (!kv) co_return std::unexpected(std::move(kv.error()));
  co_return std::make_shared<PackStore>(std::move(*kv));
}

}  // namespace qnl_pack_store
