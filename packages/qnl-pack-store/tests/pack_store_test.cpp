#include <gtest/gtest.h>

#include <set>

#include "qnl_pack_store/pack_store.hpp"
#include "qnl_storage/kv_error.hpp"
#include "support.hpp"

using namespace qnl_pack_store;
using namespace pack_test;

namespace {

// A manifest with the given rule sets (TOML text after the header).
std::string bundle(std::string_view title, std::string_view body = "") {
  return "[manifest]\nid = \"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f\"\ntitle = \"" + std::string(title) +
         "\"\nschema_version = \"1\"\nversion = \"2026.12\"\n\n" + std::string(body);
}

const std::string kPathSet = R"(
[[rule_sets]]
id = "paths"
kind = "path_patterns"
source = """
[[path_pattern_rules]]
id = "curl"
severity = "high"
condition = { PathIn = ["**/curl"] }
"""
)";

const std::string kEntity = R"(
[[entity_definitions]]
id = "0b0c0d0e-0f10-1112-1314-15161718191a"
title = "Curl"
cae_id_template = "cae:curl"
direct_action = "allow_and_emit"
ancestry_action = "allow"
composition = { type = "any", signals = ["path:curl"] }
)";

class PackStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_logs();
    auto s = run(open_pack_store(files.path() / "packs.db"));
    ASSERT_TRUE(s) << s.error().report();
    store = *s;
    auto kv = run(qnl_storage::open_kv_path((files.path() / "packs.db").string()));
    ASSERT_TRUE(kv);
    raw = *kv;
  }
  std::string row(const std::string& key) {
    auto r = run(raw->get_string(key));
    return r ? *r : "<none>";
  }
  std::set<std::string> keys() {
    std::set<std::string> out;
    auto all = run(raw->list_all({}));
    for (const auto& e : *all) out.insert(e.key);
    return out;
  }
  Files files;
  std::shared_ptr<PackStore> store;
  std::shared_ptr<qnl_storage::SqliteKvStore> raw;
};

TEST_F(PackStoreTest, RowsOfStoredPacks) {
  const std::string a = bundle("Pack A", kPathSet + kEntity);
  ASSERT_TRUE(run(store->store_pack("a", a, "1", "cloud")));
  ASSERT_TRUE(run(store->store_pack("b", bundle("Pack B"), "2", "cloud")));
  EXPECT_EQ(row("pack:index"), R"(["a","b"])");
  EXPECT_EQ(row("pack:a:bundle"), a);
  const std::string meta = row("pack:b:meta");
  EXPECT_TRUE(meta.starts_with(R"({"pack_id":"b","version":"2","source_tag":"cloud","stored_at":")")) << meta;
  EXPECT_TRUE(meta.ends_with(R"(Z","active":true})")) << meta;
  EXPECT_EQ(proxy_utils::LogCapture::lines("Pack stored pack_id=a version=1 source_tag=cloud entity_defs=1 rule_sets=1")
                .size(),
            1u);

  // Stored again: one index entry, the second call's metadata.
  ASSERT_TRUE(run(store->store_pack("a", a, "3", "refresh")));
  EXPECT_EQ(row("pack:index"), R"(["a","b"])");
  auto metas = run(store->list_packs());
  ASSERT_TRUE(metas);
  ASSERT_EQ(metas->size(), 2u);
  EXPECT_EQ((*metas)[0].version, "3");
  EXPECT_EQ((*metas)[0].source_tag, "refresh");

  // Removing an unknown id succeeds and rewrites the index unchanged; removing "a" drops its rows.
  ASSERT_TRUE(run(store->remove_pack("never")));
  ASSERT_TRUE(run(store->remove_pack("a")));
  EXPECT_EQ(keys(), (std::set<std::string>{"pack:index", "pack:b:bundle", "pack:b:meta"}));
  EXPECT_EQ(row("pack:index"), R"(["b"])");
  EXPECT_EQ(proxy_utils::LogCapture::lines("Pack removed pack_id=never").size(), 1u);

  // Colons in an id go into the keys as they are.
  ASSERT_TRUE(run(store->store_pack("org:pack", bundle("C"), "1", "t")));
  EXPECT_EQ(row("pack:org:pack:bundle"), bundle("C"));
  EXPECT_EQ(run(store->read_pack_meta("org:pack"))->pack_id, "org:pack");
}

TEST_F(PackStoreTest, RefusedBundlesWriteNothing) {
  auto not_toml = run(store->store_pack("a", "[manifest", "1", "t"));
  ASSERT_FALSE(not_toml);
  EXPECT_EQ(not_toml.error().message(), "parsing bundle TOML for pack 'a'");
  auto file_ref = run(store->store_pack(
      "a", bundle("A", "[[rule_sets]]\nid = \"y\"\nkind = \"yara\"\nsource = \"x\"\nsource_file = \"r.yar\"\n"), "1", "t"));
  ASSERT_FALSE(file_ref);
  EXPECT_EQ(file_ref.error().message(),
            "pack 'a' rule set 'y' has unresolved file refs — run PackBundler::bundle() before storing");
  // A set of two whose second bundle is refused stores neither.
  auto set = run(store->apply_pack_set({{{"b", bundle("B"), "1", "t"}, {"c", "nope", "1", "t"}}, {}}));
  ASSERT_FALSE(set);
  EXPECT_TRUE(keys().empty());
}

TEST_F(PackStoreTest, IndexAndMetadataRows) {
  struct Case {
    const char* index;
    bool ok;
  } cases[] = {
      {R"(["a"])", true}, {"[\"a\"] \t\r\n", true}, {"[]", true}, {R"(["a"] x)", false},
      {R"({"a":1})", false}, {R"([1])", false}, {"", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(run(raw->put_string("pack:index", c.index)));
    auto ids = run(store->read_pack_index());
    EXPECT_EQ(ids.has_value(), c.ok) << c.index;
    if (!c.ok) {
      EXPECT_EQ(ids.error().message(), "parsing pack index") << c.index;
    }
  }
  ASSERT_TRUE(run(raw->remove("pack:index")));
  EXPECT_TRUE(run(store->read_pack_index())->empty());
  auto empty = run(store->load_and_compile_packs());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "no active packs in store");
  EXPECT_EQ(empty.error().cause_count(), 0u);

  // A meta row without `active`, one that is missing, and an inactive pack: none is loaded.
  ASSERT_TRUE(run(store->write_pack_index({"bad", "gone", "off"})));
  ASSERT_TRUE(run(raw->put_string("pack:bad:meta", R"({"pack_id":"bad","version":"1","source_tag":"t","stored_at":"2026-01-01T00:00:00Z"})")));
  ASSERT_TRUE(run(raw->put_string("pack:off:meta", R"({"pack_id":"off","version":"1","source_tag":"t","stored_at":"2026-01-01T00:00:00Z","active":false})")));
  ASSERT_TRUE(run(raw->put_string("pack:off:bundle", "not even TOML")));
  auto bad = run(store->read_pack_meta("bad"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "parsing metadata for pack 'bad'");
  EXPECT_EQ(run(store->read_pack_meta("gone")).error().message(), "reading metadata for pack 'gone'");
  EXPECT_TRUE(qnl_storage::is_not_found(run(store->read_pack_meta("gone")).error()));
  auto listed = run(store->list_packs());
  ASSERT_EQ(listed->size(), 1u);  // the inactive one is still listed
  EXPECT_EQ(proxy_utils::LogCapture::lines("Failed to read pack metadata pack_id=bad error=parsing metadata").size(), 1u);
  auto none = run(store->load_and_compile_packs());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no active packs in store");
  EXPECT_EQ(proxy_utils::LogCapture::lines("Failed to read pack metadata, skipping pack_id=").size(), 2u);
}

TEST_F(PackStoreTest, LoadsTheActivePacks) {
  ASSERT_TRUE(run(store->store_pack("a", bundle("Pack A", kPathSet + kEntity), "1", "t")));
  ASSERT_TRUE(run(store->store_pack("b", bundle("Pack B", kPathSet), "1", "t")));
  proxy_utils::LogCapture::clear();
  auto pack = run(store->load_and_compile_packs());
  ASSERT_TRUE(pack) << pack.error().report();
  EXPECT_EQ(pack->manifest.manifest.title, "Pack A");
  EXPECT_EQ(pack->path_pattern_sets.size(), 2u);
  EXPECT_EQ(pack->entity_defs.size(), 1u);
  auto compiled = proxy_utils::LogCapture::lines("Pack compiled");
  ASSERT_EQ(compiled.size(), 2u);
  EXPECT_NE(compiled[0].find("pack=Pack A version=2026.12 yara_sets=0 sigma_sets=0 path_pattern_sets=1 "
                             "path_pattern_rules=1 entity_defs=1 mcp_agents=0 collection_targets=0"),
            std::string::npos)
      << compiled[0];
  EXPECT_EQ(proxy_utils::LogCapture::lines("Merging packs pack_count=2 pack_ids=[\"a\", \"b\"]").size(), 1u);

  // An index entry whose bundle row is gone fails the whole load.
  ASSERT_TRUE(run(raw->remove("pack:b:bundle")));
  auto missing = run(store->load_and_compile_packs());
  ASSERT_FALSE(missing);
  EXPECT_EQ(chain_of(missing.error()), "loading pack 'b' / reading bundle for pack 'b' / not found");
}

// Failures of one pack's compilation, with their chains.
TEST_F(PackStoreTest, CompileFailureChains) {
  struct Case {
    std::string body;
    std::string chain;
  } cases[] = {
      {"[[rule_sets]]\nid = \"s\"\nkind = \"sigma\"\nsource = \"\"\"\n"
       "title: a\nlogsource: {product: linux}\ndetection: {sel: {a: 1}, condition: sel}\n---\n"
       "title: b\nlogsource: {product: linux}\n\"\"\"\n",
       "loading pack 'b' / compiling pack 'b' / parsing Sigma rule set 's' / parsing Sigma rule #2 in set 's' / "
       "missing required field 'detection'"},
      {"[[rule_sets]]\nid = \"y\"\nkind = \"yara\"\nsource = 'include \"x.yar\"'\n",
       "loading pack 'b' / compiling pack 'b' / compiling YARA rule set 'y' / YARA compile error: "},
      {"[[rule_sets]]\nid = \"s\"\nkind = \"sigma\"\nsource = \"\\n---\\n\"\n",
       "loading pack 'b' / compiling pack 'b' / loading Sigma rule set 's' / "
       "Sigma rule set 's': source contains no YAML documents"},
      {"[[rule_sets]]\nid = \"p\"\nkind = \"path_patterns\"\nsource = \"path_pattern_rules = 3\"\n",
       "loading pack 'b' / compiling pack 'b' / path-pattern TOML parse error in 'p': "},
      {"[[rule_sets]]\nid = \"p\"\nkind = \"path_patterns\"\nsource = \"\"\"\n[[path_pattern_rules]]\nid = \"r\"\n"
       "severity = \"high\"\ncondition = { PathIn = [\"[a\"] }\n\"\"\"\n",
       "loading pack 'b' / compiling pack 'b' / compiling path-pattern rule set 'p' / rule 'r': error parsing glob "
       "'[a': unclosed character class; missing ']'"},
      {"[[entity_definitions]]\nid = \"0b0c0d0e-0f10-1112-1314-15161718191a\"\ntitle = \"E\"\ncae_id_template = \"t\"\n"
       "direct_action = \"allow\"\nancestry_action = \"allow\"\ncomposition = { type = \"all\", signals = [\"file:x\"] }\n",
       "loading pack 'b' / compiling pack 'b' / compiling entity definitions in pack 'Pack B' / "
       "in entity definition 'E' / unknown signal namespace in 'file:x': expected 'yara:', 'sigma:', or 'path:'"},
      {"[[rule_sets]]\nid = \"two\"\nkind = \"yara\"\nsource = \"x\"\n\n[[rule_sets]]\nid = \"none\"\nkind = \"yara\"\n",
       "loading pack 'b' / compiling pack 'b' / in pack 'Pack B' / "
       "rule_set 'none': one of source, source_file, or source_dir must be set"},
  };
  ASSERT_TRUE(run(store->store_pack("a", bundle("Pack A"), "1", "t")));
  for (const auto& c : cases) {
    // Written as the rows are, past the store's own checks.
    ASSERT_TRUE(run(store->store_pack("b", bundle("Pack B"), "1", "t")));
    ASSERT_TRUE(run(raw->put_string("pack:b:bundle", bundle("Pack B", c.body))));
    auto r = run(store->load_and_compile_packs());
    ASSERT_FALSE(r) << c.body;
    const std::string chain = chain_of(r.error());
    EXPECT_EQ(chain.substr(0, c.chain.size()), c.chain) << c.body;
  }
  ASSERT_TRUE(run(raw->put_string("pack:b:bundle", "[manifest]\n")));
  auto r = run(store->load_and_compile_packs());
  EXPECT_EQ(chain_of(r.error()).substr(0, 50), "loading pack 'b' / parsing bundle for pack 'b' / T");
}

}  // namespace
