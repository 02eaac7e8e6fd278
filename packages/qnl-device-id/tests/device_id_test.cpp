// The device identifier over real store files in temporary folders: the choice of file with its
// log lines, reading every accepted stored form, the creation, the sibling promotion and the
// alternate identifiers, and several processes resolving an empty store at once.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <set>

#include "proxy_utils/log_capture.hpp"
#include "qnl_device_id/device_id.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_runtime_testing/await.hpp"
#include "qnl_storage/kv_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qnl_device_id;
using proxy_utils::LogCapture;
using qnl_runtime_testing::await;

// Sets (or unsets, with nullopt) an environment variable for the test's lifetime.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Both data folders inside a temporary folder of the test.
struct Folders {
  qnl_platform_testing::TempDir dir{"qnl-device-id"};
  fs::path machine = dir.path() / "programdata";
  fs::path user = dir.path() / "localappdata";
  EnvVar programdata{"PROGRAMDATA", machine.string()};
  EnvVar localappdata{"LOCALAPPDATA", user.string()};
};

std::string text(const DeviceIdStoreError& e) { return to_string(e); }

DeviceIdStorage storage_over(const fs::path& file, std::unique_ptr<AlternateIdSource> source = nullptr,
                             bool promote = false) {
  DeviceIdConfig c;
  c.db_path = file;
  c.alternate_id_source = std::move(source);
  c.promote_from_sibling = promote;
  auto s = await(open_device_id_storage(std::move(c)));
  if (!s) throw std::runtime_error(text(s.error()));
  return std::move(*s);
}

std::optional<std::string> stored(const DeviceIdStorage& s) {
  auto v = await(s.store->get_string(kDeviceIdKey));
  if (!v) return std::nullopt;
  return *v;
}

struct Source final : AlternateIdSource {
  std::optional<std::vector<AlternateId>> ids;  // none: fails
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  Task<std::expected<std::vector<AlternateId>, std::string>> alternate_ids() const override {
    ++*calls;
    if (!ids) co_return std::unexpected(std::string("source offline"));
    co_return *ids;
  }
};

class DeviceIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_device_id=debug");
    LogCapture::clear();
  }
  static std::vector<std::string> lines() { return LogCapture::lines("qnl_device_id:"); }
};

const std::regex kLowerV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST_F(DeviceIdTest, CreatesOnceThenReadsBack) {
  Folders f;
  auto s = storage_over(f.dir.path() / "id.db");
  auto first = await(load_or_create_device_id(s));
  ASSERT_TRUE(first) << text(first.error());
  EXPECT_EQ(first->origin, DeviceIdOrigin::Generated);
  EXPECT_TRUE(first->alternate_ids.empty());
  const std::string id = qnl_wire::format_uuid(first->device_id);
  EXPECT_TRUE(std::regex_match(id, kLowerV4)) << id;
  EXPECT_EQ(stored(s), id);
  EXPECT_EQ(lines(), (std::vector<std::string>{"INFO qnl_device_id: Generated new persistent device ID device_id=" + id +
                                               " has_alternate_ids=false"}));

  LogCapture::clear();
  auto second = await(load_or_create_device_id(s));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->origin, DeviceIdOrigin::Stored);
  EXPECT_EQ(second->device_id, first->device_id);
  EXPECT_GE(second->resolved_at, first->resolved_at);
  EXPECT_TRUE(lines().empty());
}

TEST_F(DeviceIdTest, StoredFormsAreReadAndLeftAsTheyAre) {
  Folders f;
  const std::string canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
  for (const std::string& form : {canonical, std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"),
                                 std::string("{0f8fad5b-d9cb-469f-a165-70867728950e}"),
                                 std::string("0f8fad5bd9cb469fa16570867728950e"),
                                 std::string("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e")}) {
    SCOPED_TRACE(form);
    auto s = storage_over(f.dir.path() / ("forms" + std::to_string(form.size()) + form.substr(0, 1) + ".db"));
    ASSERT_TRUE(await(s.store->put_string(kDeviceIdKey, form)));
    LogCapture::clear();
    auto r = await(load_or_create_device_id(s));
    ASSERT_TRUE(r) << text(r.error());
    EXPECT_EQ(r->origin, DeviceIdOrigin::Stored);
    EXPECT_EQ(qnl_wire::format_uuid(r->device_id), canonical);
    EXPECT_EQ(stored(s), form);
    EXPECT_TRUE(lines().empty());
  }
}

TEST_F(DeviceIdTest, BadStoredValuesFailEveryTimeAndStayUnchanged) {
  Folders f;
  auto s = storage_over(f.dir.path() / "bad.db");
  ASSERT_TRUE(await(s.store->put_string(kDeviceIdKey, "abc")));
  for (int i = 0; i < 2; ++i) {
    auto r = await(load_or_create_device_id(s));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().variant(), DeviceIdStoreErrorVariant::InvalidStoredId);
    EXPECT_EQ(text(r.error()), "stored device ID is not a valid UUID: invalid length: expected length 32 for simple format, found 3");
  }
  EXPECT_EQ(stored(s), "abc");

  // A value that is not UTF-8 is a storage failure.
  ASSERT_TRUE(await(s.store->put_bytes(kDeviceIdKey, {0xff, 0xfe})));
  auto r = await(load_or_create_device_id(s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().variant(), DeviceIdStoreErrorVariant::Storage);
  EXPECT_EQ(text(r.error()).rfind("device ID storage error: backend: utf8: ", 0), 0u) << text(r.error());
}

TEST_F(DeviceIdTest, SiblingPromotionAndAlternateIdentifiers) {
  const std::string sibling = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
  struct Row {
    const char* what;
    bool promote;
    std::optional<std::vector<AlternateId>> ids;
    DeviceIdOrigin origin;
    int calls;
    std::vector<std::string> events;  // the lines after the ID is known; "<id>" stands for it
    std::size_t alternates;
  };
  const std::vector<Row> rows = {
      {"promoted", true,
       std::vector<AlternateId>{{"other", "x"}, {"qv-user", sibling}, {"qv-user", "not-a-uuid"}},
       DeviceIdOrigin::PromotedFromSibling, 1,
       {"INFO qnl_device_id: Promoted per-user device ID to machine-wide storage device_id=<id> sibling_count=2"}, 3},
      {"first sibling unparsable, second ignored", true,
       std::vector<AlternateId>{{"qv-user", "nope"}, {"qv-user", sibling}}, DeviceIdOrigin::Generated, 2,
       {"WARN qnl_device_id: Failed to parse sibling qv-user alternate ID as UUID value=nope error=invalid character: "
        "found `n` at 1",
        "INFO qnl_device_id: Generated new persistent device ID device_id=<id> has_alternate_ids=true"},
       2},
      {"names differing in case or by a blank", true,
       std::vector<AlternateId>{{"QV-user", sibling}, {"qv-user ", sibling}}, DeviceIdOrigin::Generated, 2,
       {"INFO qnl_device_id: Generated new persistent device ID device_id=<id> has_alternate_ids=true"}, 2},
      {"promotion off", false, std::vector<AlternateId>{{"qv-user", sibling}}, DeviceIdOrigin::Generated, 1,
       {"INFO qnl_device_id: Generated new persistent device ID device_id=<id> has_alternate_ids=true"}, 1},
      {"source failing", true, std::nullopt, DeviceIdOrigin::Generated, 2,
       {"WARN qnl_device_id: Failed to retrieve alternate device IDs; continuing without them error=source offline",
        "WARN qnl_device_id: Failed to retrieve alternate device IDs; continuing without them error=source offline",
        "INFO qnl_device_id: Generated new persistent device ID device_id=<id> has_alternate_ids=false"},
       0},
  };
  Folders f;
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto source = std::make_unique<Source>();
    source->ids = row.ids;
    auto calls = source->calls;
    auto s = storage_over(f.dir.path() / ("p" + std::to_string(n++) + ".db"), std::move(source), row.promote);
    LogCapture::clear();
    auto r = await(load_or_create_device_id(s));
    ASSERT_TRUE(r) << text(r.error());
    const std::string id = qnl_wire::format_uuid(r->device_id);
    EXPECT_EQ(r->origin, row.origin);
    if (row.origin == DeviceIdOrigin::PromotedFromSibling) {
      EXPECT_EQ(id, sibling);
    } else {
      EXPECT_NE(id, sibling);
    }
    EXPECT_EQ(stored(s), id);
    EXPECT_EQ(calls->load(), row.calls);
    EXPECT_EQ(r->alternate_ids.size(), row.alternates);
    std::vector<std::string> expected;
    for (auto e : row.events) expected.push_back(std::regex_replace(e, std::regex("<id>"), id));
    EXPECT_EQ(lines(), expected);

    // Read back: the stored identifier, the source asked once more.
    auto again = await(load_or_create_device_id(s));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->origin, DeviceIdOrigin::Stored);
    EXPECT_EQ(again->device_id, r->device_id);
    EXPECT_EQ(calls->load(), row.calls + 1);
  }
}

TEST_F(DeviceIdTest, ChoosesTheFileByConfiguration) {
  Folders f;
  const fs::path machine_file = f.machine / "quennel" / "device_id.db";
  const fs::path user_file = f.user / "quennel" / "device_id.db";

  // The callers' configuration: the machine-wide file, its folder made private.
  auto s = await(open_device_id_storage(callers_device_id_config()));
  ASSERT_TRUE(s) << text(s.error());
  EXPECT_EQ(lines(), (std::vector<std::string>{"DEBUG qnl_device_id: Using machine-wide device ID storage path=" +
                                               machine_file.string()}));
  EXPECT_TRUE(fs::exists(machine_file));
  struct stat st {};
  ASSERT_EQ(::stat(machine_file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto first = await(load_or_create_device_id(*s));
  ASSERT_TRUE(first);

  // Forced scopes; the namespace defaults to "Quennel".
  DeviceIdConfig per_user;
  per_user.scope = DeviceIdStorageScope::PerUser;
  ASSERT_TRUE(await(open_device_id_storage(std::move(per_user))));
  EXPECT_TRUE(fs::exists(f.user / "Quennel" / "device_id.db"));

  // The machine-wide folder cannot be made (a file is in the way): the per-user file.
  std::ofstream(f.dir.path() / "blocker") << "x";
  {
    EnvVar blocked("PROGRAMDATA", (f.dir.path() / "blocker").string());
    LogCapture::clear();
    auto fallback = await(open_device_id_storage(callers_device_id_config()));
    ASSERT_TRUE(fallback) << text(fallback.error());
    auto l = lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].rfind("DEBUG qnl_device_id: Machine-wide storage unavailable, falling back to per-user error="
                         "failed to create storage backend: cannot create folder " +
                             (f.dir.path() / "blocker" / "quennel").string() + ": ",
                         0),
              0u)
        << l[0];
    EXPECT_NE(l[0].find(" path=" + (f.dir.path() / "blocker" / "quennel" / "device_id.db").string()), std::string::npos);
    EXPECT_EQ(l[1], "DEBUG qnl_device_id: Using per-user device ID storage path=" + user_file.string());
    auto id = await(load_or_create_device_id(*fallback));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->origin, DeviceIdOrigin::Generated);
    EXPECT_NE(id->device_id, first->device_id);
    EXPECT_TRUE(fs::exists(user_file));

    // A forced machine-wide scope does not fall back.
    DeviceIdConfig forced = device_id_config_with_namespace({}, "quennel");
    forced.scope = DeviceIdStorageScope::MachineWide;
    auto refused = await(open_device_id_storage(std::move(forced)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().variant(), DeviceIdStoreErrorVariant::StorageSetup);
  }

  // db_path is the only file tried, the override is not looked at.
  LogCapture::clear();
  DeviceIdConfig explicit_file;
  explicit_file.db_path = f.dir.path() / "a" / "b" / "explicit.db";
  explicit_file.primary_override_path = f.dir.path() / "override.db";
  ASSERT_TRUE(await(open_device_id_storage(std::move(explicit_file))));
  EXPECT_TRUE(fs::exists(f.dir.path() / "a" / "b" / "explicit.db"));
  EXPECT_FALSE(fs::exists(f.dir.path() / "override.db"));
  EXPECT_TRUE(lines().empty());

  // The primary override, then its fallback, or no path at all.
  DeviceIdConfig override_ok;
  override_ok.primary_override_path = f.dir.path() / "override.db";
  ASSERT_TRUE(await(open_device_id_storage(std::move(override_ok))));
  EXPECT_EQ(lines(), (std::vector<std::string>{"DEBUG qnl_device_id: Using primary-override device ID storage path=" +
                                               (f.dir.path() / "override.db").string()}));
  const fs::path unusable = f.dir.path() / "blocker" / "x.db";
  DeviceIdConfig with_fallback;
  with_fallback.primary_override_path = unusable;
  with_fallback.override_fallback_path = f.dir.path() / "fallback.db";
  ASSERT_TRUE(await(open_device_id_storage(std::move(with_fallback))));
  EXPECT_TRUE(fs::exists(f.dir.path() / "fallback.db"));
  DeviceIdConfig without_fallback;
  without_fallback.primary_override_path = unusable;
  LogCapture::clear();
  auto none = await(open_device_id_storage(std::move(without_fallback)));
  ASSERT_FALSE(none);
  EXPECT_EQ(text(none.error()), "no suitable storage path available on this platform");
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].rfind("DEBUG qnl_device_id: Primary-override storage unavailable, falling back error=", 0), 0u);
}

// Answers only once `expected` resolutions have asked: every one of them has then found the
// store empty and is about to write.
struct Rendezvous final : AlternateIdSource {
  std::shared_ptr<std::atomic<int>> arrived;
  int expected = 2;
  Task<std::expected<std::vector<AlternateId>, std::string>> alternate_ids() const override {
    ++*arrived;
    for (int i = 0; i < 1000 && arrived->load() < expected; ++i) co_await qnl_runtime::sleep(std::chrono::milliseconds(5));
    co_return std::vector<AlternateId>{};
  }
};

TEST_F(DeviceIdTest, ResolutionsThatBothFoundNothingAnswerOneIdentifier) {
  Folders f;
  const fs::path file = f.dir.path() / "race.db";
  auto arrived = std::make_shared<std::atomic<int>>(0);
  std::vector<DeviceIdStorage> storages;
  for (int i = 0; i < 2; ++i) {
    auto source = std::make_unique<Rendezvous>();
    source->arrived = arrived;
    storages.push_back(storage_over(file, std::move(source)));  // a connection each
  }
  auto a = std::async(std::launch::async, [&] { return await(load_or_create_device_id(storages[0])); });
  auto b = std::async(std::launch::async, [&] { return await(load_or_create_device_id(storages[1])); });
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(arrived->load(), 2);
  EXPECT_EQ(ra->device_id, rb->device_id);
  std::multiset<DeviceIdOrigin> origins{ra->origin, rb->origin};
  EXPECT_EQ(origins, (std::multiset<DeviceIdOrigin>{DeviceIdOrigin::Stored, DeviceIdOrigin::Generated}));
  EXPECT_EQ(stored(storages[0]), qnl_wire::format_uuid(ra->device_id));
  EXPECT_EQ(LogCapture::lines("Generated new persistent device ID").size(), 1u);
}

TEST_F(DeviceIdTest, EveryProcessOfAnEmptyStoreAnswersOneIdentifier) {
  Folders f;
  const std::string probe = std::string(TARNU_BINARY_DIR) + "/tests/tools/tarnu-probe";
  const fs::path out = f.dir.path() / "out";
  fs::create_directories(out);
  // Eight processes started together, then one more.
  std::string script = "cd '" + out.string() + "' && for i in 1 2 3 4 5 6 7 8; do '" + probe +
                       "' device-id > $i.txt 2>&1 & done; wait; '" + probe + "' device-id > 9.txt 2>&1";
  ASSERT_EQ(std::system(script.c_str()), 0);
  std::set<std::string> ids;
  int generated = 0;
  for (int i = 1; i <= 9; ++i) {
    std::ifstream in(out / (std::to_string(i) + ".txt"));
    std::string id, origin, rest;
    in >> id >> origin;
    std::getline(in, rest);
    SCOPED_TRACE(i);
    EXPECT_TRUE(std::regex_match(id, kLowerV4)) << id << " " << origin;
    ids.insert(id);
    if (origin == "generated") {
      ++generated;
    } else {
      EXPECT_EQ(origin, "stored");
    }
    if (i == 9) {
      EXPECT_EQ(origin, "stored");
    }
  }
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(generated, 1);

  // sqlite3 reads the 36-character lower-case text.
  const fs::path db = f.machine / "quennel" / "device_id.db";
  const std::string query = "sqlite3 '" + db.string() + "' \"SELECT v FROM kv WHERE k='device_id_v1'\" > '" +
                            (out / "sql.txt").string() + "'";
  ASSERT_EQ(std::system(query.c_str()), 0);
  std::ifstream sql(out / "sql.txt");
  std::string value;
  std::getline(sql, value);
  EXPECT_EQ(value, *ids.begin());
}

}  // namespace
