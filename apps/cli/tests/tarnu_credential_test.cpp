// `tarnu credential` against real credential databases.

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include <qnl_runtime/runtime.hpp>
#include <qv_ai_storage/credential_db.hpp>

#include "support.hpp"

namespace cli {
namespace {

namespace fs = std::filesystem;
using qv_ai_storage::CredentialRow;
using testing::run_tarnu;

constexpr const char* kProxy = "https://proxy.example/";

CredentialRow row(const char* id, int day) {
  CredentialRow r;
  r.id = *qnl_wire::parse_uuid(id);
  r.user_id = *qnl_wire::parse_uuid("11111111-2222-4333-8444-555555555555");
  r.tenant_id = *qnl_wire::parse_uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  r.private_key_id = std::string("tpm://keys/") + id;
  r.enrolled_at = qnl_wire::from_civil(2025, 3, static_cast<unsigned>(day), 9, 15, 42, 0);
  r.cloud_proxy_url = kProxy;
  return r;
}

// A state folder holding `rows` in its credential database.
std::string seeded(const std::vector<CredentialRow>& rows) {
  const std::string state = testing::temp_dir();
  qnl_runtime::Runtime rt{2};
  auto db = rt.block_on(qv_ai_storage::open_credential_db(fs::path(state) / "local-proxy.db"));
  if (!db) throw std::runtime_error("cannot open the credential database");
  for (const auto& r : rows) {
    if (!rt.block_on(db->insert_credential(r))) throw std::runtime_error("cannot insert a credential");
  }
  return state;
}

// The answer of the sqlite3 program to `query` on the state folder's database. The seeding
// handle's connection closes on its own thread, so the program may meet its closing checkpoint:
// it waits for the lock as `tarnu` itself does.
std::string sql(const std::string& state, const std::string& query) {
  return testing::shell_output("sqlite3 -cmd '.timeout 5000' '" + state + "/local-proxy.db' \"" + query + "\"");
}

testing::Env env_for(const std::string& state) {
  return {{"TARNU_STATE_DIR", state}, {"NO_COLOR", "1"}, {"CLOUD_PROXY_BASE_URL", "http://127.0.0.1:9/"}};
}

TEST(TarnuCredential, EmptyDatabaseIsCreated) {
  const std::string state = testing::temp_dir();
  auto r = run_tarnu({"credential", "list"}, env_for(state));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No credentials found.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::exists(fs::path(state) / "local-proxy.db"));
}

TEST(TarnuCredential, ListPrintsTheTable) {
  CredentialRow bare = row("3f2a9c1e-0000-4000-8000-000000000001", 4);
  CredentialRow named = row("77777777-0000-4000-8000-000000000002", 5);
  named.tenant_display_name = "Acme";
  named.email = "ann@example.com";
  named.display_name = "Ann";
  named.device_id = *qnl_wire::parse_uuid("0def0000-0000-4000-8000-000000000009");
  named.private_key_id = "aws-lc://keys/2";
  CredentialRow def = row("5a5a5a5a-0000-4000-8000-000000000003", 6);
  def.tenant_display_name = "Beta";
  def.is_default = true;
  def.cloud_proxy_url = "http://127.0.0.1:9/";
  const std::string state = seeded({bare, named, def});

  auto r = run_tarnu({"credential", "list"}, env_for(state));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID         DEVICE     TYPE       TENANT                                 EMAIL             NAME   ENV   "
            "ENROLLED AT            DEFAULT\n"
            "5a5a5a5a   -          TPM        Beta                                   -                 -      -     "
            "2025-03-06 09:15 UTC   *      \n"
            "77777777   0def0000   Software   Acme                                   ann@example.com   Ann    -     "
            "2025-03-05 09:15 UTC          \n"
            "3f2a9c1e   -          TPM        aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee   -                 -      -     "
            "2025-03-04 09:15 UTC          \n");
}

TEST(TarnuCredential, DefaultAndDelete) {
  CredentialRow a = row("3f2a9c1e-0000-4000-8000-000000000001", 4);
  a.is_default = true;
  CredentialRow b = row("77777777-0000-4000-8000-000000000002", 5);
  CredentialRow c = row("77777777-0000-4000-8000-000000000003", 6);
  CredentialRow d = row("9b9b9b9b-0000-4000-8000-000000000004", 7);
  CredentialRow elsewhere = row("5a5a5a5a-0000-4000-8000-000000000005", 8);
  elsewhere.cloud_proxy_url = "https://other.example/";
  const std::string state = seeded({a, b, c, d, elsewhere});
  testing::Env env = env_for(state);
  env["CLOUD_PROXY_BASE_URL"] = "https://proxy.example";  // the trailing '/' is added
  const std::string flags = "select substr(id,1,8), is_default from credentials order by id";
  const std::string before = "3f2a9c1e|1\n5a5a5a5a|0\n77777777|0\n77777777|0\n9b9b9b9b|0\n";
  ASSERT_EQ(sql(state, flags), before);

  // Names that are not exactly one short id change nothing.
  const std::pair<const char*, const char*> refused[] = {
      {"3f2a9c1e-0000-4000-8000-000000000001", "error: Credential 3f2a9c1e-0000-4000-8000-000000000001 not found\n"},
      {"3F2A9C1E", "error: Credential 3F2A9C1E not found\n"},
      {"3f2a", "error: Credential 3f2a not found\n"},
      {"", "error: Credential  not found\n"},
      {"77777777", "error: '77777777' matches multiple credentials\n"},
  };
  for (auto [input, message] : refused) {
    for (const char* verb : {"default", "delete"}) {
      auto r = run_tarnu({"credential", verb, input}, env);
      EXPECT_EQ(r.status, 1) << verb << " " << input;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, message);
    }
  }
  // A credential of another cloud proxy cannot become the default of this one.
  auto other = run_tarnu({"credential", "default", "5a5a5a5a"}, env);
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(other.err, "error: Failed to set default credential: resource not found\n");
  EXPECT_EQ(sql(state, flags), before);

  auto moved = run_tarnu({"credential", "default", "9b9b9b9b"}, env);
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(moved.out, "\u2713 Set 9b9b9b9b as default credential\n");
  EXPECT_EQ(sql(state, flags), "3f2a9c1e|0\n5a5a5a5a|0\n77777777|0\n77777777|0\n9b9b9b9b|1\n");

  // Deleting a credential that is not the default never warns; deleting the default while others
  // of the cloud proxy remain does.
  auto plain = run_tarnu({"credential", "delete", "3f2a9c1e"}, env);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "\u2713 Deleted credential 3f2a9c1e\n");
  EXPECT_EQ(plain.err, "");
  auto warned = run_tarnu({"credential", "delete", "9b9b9b9b"}, env);
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.out, "\u2713 Deleted credential 9b9b9b9b\n");
  EXPECT_EQ(warned.err,
            "warning: The default credential was deleted. Use 'tarnu credential default <id>' to set a new default.\n");
  EXPECT_EQ(sql(state, flags), "5a5a5a5a|0\n77777777|0\n77777777|0\n");

  // The last credential of its cloud proxy: no warning.
  CredentialRow last = row("12341234-0000-4000-8000-000000000001", 4);
  last.is_default = true;
  const std::string alone = seeded({last});
  testing::Env alone_env = env_for(alone);
  alone_env["CLOUD_PROXY_BASE_URL"] = kProxy;
  auto quiet = run_tarnu({"credential", "delete", "12341234"}, alone_env);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "\u2713 Deleted credential 12341234\n");
  EXPECT_EQ(quiet.err, "");
}

TEST(TarnuCredential, BadCloudProxyUrlFailsAfterTheDatabaseIsOpened) {
  const std::string state = testing::temp_dir();
  testing::Env env = env_for(state);
  env["CLOUD_PROXY_BASE_URL"] = "ftp://proxy.example/";
  for (const char* verb : {"list", "default", "delete"}) {
    std::vector<std::string> args{"credential", verb};
    if (std::string_view(verb) != "list") args.push_back("3f2a9c1e");
    auto r = run_tarnu(args, env);
    EXPECT_EQ(r.status, 1) << verb;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: Invalid cloud_proxy_base_url: expected http or https scheme, found ftp\n") << verb;
  }
  EXPECT_TRUE(fs::exists(fs::path(state) / "local-proxy.db"));
}

}  // namespace
}  // namespace cli
