#pragma once
// The rule packs the cloud delivered, kept in their own key-value store (`packs.db`):
//
//   "pack:index"        the stored ids as a compact JSON array, in the order first stored
//   "pack:<id>:meta"    the pack's `PackMeta` as compact JSON
//   "pack:<id>:bundle"  the pack's manifest (TOML), byte for byte as given
//
//   PackStore store(kv);
//   co_await store.store_pack("a", bundle, "3", "cloud");             // one transaction
//   co_await store.apply_pack_set({{{"b", bundle_b, "1", "cloud"}}, {"a"}});   // a whole new set
//   auto pack = co_await store.load_and_compile_packs();              // the active packs, merged
//
// Every write of the store happens in one transaction, so a kill part-way leaves the rows as they
// were or as they are meant to be, never an index entry whose rows are gone. A bundle must read as
// a manifest and carry its rule sets inline before anything is written. Errors carry their chain of
// context messages, outermost first. Logs of target `qnl_pack_loader::sqlite`.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_error/error.hpp"
#include "qnl_pack_loader/pack_meta.hpp"
#include "qnl_pack_store/compiled_pack.hpp"
#include "qnl_storage/kv_store.hpp"

namespace qnl_pack_store {

using qnl_pack_loader::PackMeta;

struct PackToStore {
  std::string pack_id;
  std::string bundle;  // the manifest's TOML text
  std::string version;
  std::string source_tag;
};

// A new pack set: these packs stored (replacing rows of the same id), then these ids removed.
struct PackSetUpdate {
  std::vector<PackToStore> store;
  std::vector<std::string> remove;
};

class PackStore {
 public:
  explicit PackStore(std::shared_ptr<qnl_storage::KeyValueStore> kv) : kv_(std::move(kv)) {}

  // A missing index row is an empty index; "reading pack index", "parsing pack index".
  Task<Result<std::vector<std::string>>> read_pack_index();
  // "serializing pack index", "writing pack index".
  Task<Result<void>> write_pack_index(std::vector<std::string> ids);
  // "reading metadata for pack '<id>'", "parsing metadata for pack '<id>'".
  Task<Result<PackMeta>> read_pack_meta(std::string pack_id);

  // Stores (or replaces) one pack: bundle, metadata (`stored_at` now, active), index entry.
  // "parsing bundle TOML for pack '<id>'", "pack '<id>' rule set '<set>' has unresolved file refs
  // — run PackBundler::bundle() before storing", "storing bundle for pack '<id>'", "storing
  // metadata for pack '<id>'". INFO "Pack stored".
  Task<Result<void>> store_pack(std::string pack_id, std::string bundle, std::string version, std::string source_tag);
  // Deletes the pack's rows and its index entries (an unknown id is fine). INFO "Pack removed".
  Task<Result<void>> remove_pack(std::string pack_id);
  // The stores then the removals of `update` in one transaction: every bundle is checked first,
  // and the store holds the old set or the new one, never a mix.
  Task<Result<void>> apply_pack_set(PackSetUpdate update);
  // The metadata of the indexed packs; one that cannot be read is left out with a WARN.
  Task<Result<std::vector<PackMeta>>> list_packs();

  // The active packs read afresh, each compiled, merged in index order. "no active packs in
  // store"; "loading pack '<id>'" around the failure of one pack (which fails the load).
  Task<Result<CompiledPack>> load_and_compile_packs();
  // One pack's bundle read and compiled: "reading bundle for pack '<id>'", "parsing bundle for
  // pack '<id>'", "compiling pack '<id>'".
  Task<Result<CompiledPack>> load_pack(std::string pack_id);

 private:
  std::shared_ptr<qnl_storage::KeyValueStore> kv_;
};

// The store at `path`, opened as it is (a missing folder is an error, nothing is created).
Task<Result<std::shared_ptr<PackStore>>> open_pack_store(std::filesystem::path path);

}  // namespace qnl_pack_store
