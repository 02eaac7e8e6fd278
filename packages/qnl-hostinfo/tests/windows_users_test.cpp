// The account queries against recorded machines that answer only the exact WQL texts expected,
// so each condition is checked by the machine itself; the condition helpers and row conversions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <list>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/windows_users.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

namespace {

using namespace qnl_hostinfo;
namespace pe = qnl_posture_evidence;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string text(std::string_view name, std::string_view value) {
  std::string quoted;
  for (char c : value) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return std::string(name) + " = { cim = \"string\", value = \"" + quoted + "\" }\n";
}
std::string flag(std::string_view name, bool v) {
  return std::string(name) + " = { cim = \"boolean\", value = " + (v ? "true" : "false") + " }\n";
}
// One Win32_UserAccount row.
std::string account(std::string_view name, std::string_view domain = "WS01", bool disabled = false,
                    std::string_view sid = "S-1-5-21-1-1001") {
  return text("Name", name) + text("SID", sid) + text("Domain", domain) + flag("LocalAccount", true) +
         flag("Disabled", disabled) + flag("Lockout", false) + flag("PasswordChangeable", true) +
         flag("PasswordExpires", false) + flag("PasswordRequired", true) +
         "AccountType = { cim = \"uint32\", value = 512 }\nDescription = { cim = \"string\" }\n";
}
std::string query(std::string_view wql, const std::vector<std::string>& rows) {
  std::string out = "[[query]]\nnamespace = 'ROOT\\CIMV2'\nwql = '''" + std::string(wql) + "'''\n";
  for (const auto& r : rows) out += "[[query.rows]]\n" + r;
  return out + "\n";
}
std::string accounts_where(std::string_view condition, const std::vector<std::string>& rows) {
  return query(std::string(kUserAccountQueryHead) + std::string(condition), rows);
}

class Users : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_hostinfo=trace");
    LogCapture::clear();
  }
  std::shared_ptr<qnl_platform::Machine> machine(const std::string& wmi, std::string_view toml = "") {
    MachineDir& dir = dirs.emplace_back();
    if (!wmi.empty()) dir.write("wmi.toml", "[[namespace]]\nname = 'ROOT\\CIMV2'\n" + wmi);
    dir.toml(toml);
    auto m = dir.load();
    EXPECT_TRUE(m) << m.error();
    LogCapture::clear();
    return m ? *m : nullptr;
  }
  std::list<MachineDir> dirs;
};

TEST_F(Users, DomainFilterTable) {
  using O = std::optional<std::string>;
  struct Case {
    O name, domain, sid;
    bool include_disabled;
    std::string condition;
  };
  std::vector<Case> cases = {
      {"adm*", "CORP", std::nullopt, false, "LocalAccount=False AND Name LIKE 'adm%' AND Domain='CORP' AND Disabled=False"},
      {"o'brien", std::nullopt, std::nullopt, false, "LocalAccount=False AND Name='o''brien' AND Disabled=False"},
      {"j?hn*", std::nullopt, std::nullopt, true, "LocalAccount=False AND Name LIKE 'j_hn%'"},
      {std::nullopt, std::nullopt, "S-1-5-21-*", true, "LocalAccount=False AND SID LIKE 'S-1-5-21-%'"},
      {std::nullopt, "C*RP", "S-1-5-?", true, "LocalAccount=False AND Domain='C*RP' AND SID='S-1-5-?'"},
      {"50%_off", std::nullopt, std::nullopt, true, "LocalAccount=False AND Name='50%_off'"},
  };
  for (const auto& c : cases) {
    auto f = build_domain_user_filter(c.name, c.domain, c.sid, c.include_disabled);
    ASSERT_TRUE(f) << c.condition;
    EXPECT_EQ(*f, c.condition);
  }
  for (bool disabled : {false, true}) {
    auto none = build_domain_user_filter(std::nullopt, std::nullopt, std::nullopt, disabled);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "Invalid data: Domain query requires at least one filter");
  }
}

TEST_F(Users, NamesAndRows) {
  EXPECT_EQ(extract_wmi_name_value("\\\\WS01\\root\\cimv2:Win32_Group.Domain=\"WS01\",Name=\"Administrators\""),
            "Administrators");
  EXPECT_EQ(extract_wmi_name_value("Win32_Group.Domain=\"WS01\""), std::nullopt);
  EXPECT_EQ(extract_wmi_name_value("Win32_Group.Name=\"\""), "");
  EXPECT_EQ(extract_wmi_name_value("Win32_Group.Name=\"open"), std::nullopt);
  EXPECT_EQ(quote_wql_values({"S-1", "o'b"}), "'S-1', 'o''b'");
  EXPECT_EQ(short_user_name("CORP\\o'brien"), "o'brien");
  EXPECT_EQ(short_user_name("alice"), "alice");

  std::vector<Win32UserAccountRow> rows(3);
  rows[0].Name = "alice";
  rows[0].Domain = "WS01";
  rows[0].Disabled = true;
  rows[0].AccountType = 512;
  rows[1].Name = "WS01";
  rows[1].Domain = "WS01";
  rows[2].Name = "alice";
  rows[2].Domain = "";
  rows[2].Description = "d";
  auto accounts = user_accounts_from_rows(rows);
  EXPECT_EQ(accounts[0].full_name, "WS01\\alice");
  EXPECT_FALSE(accounts[0].enabled);
  EXPECT_EQ(accounts[0].account_type, pe::WindowsAccountType::User);
  EXPECT_EQ(accounts[1].domain, "WS01");
  EXPECT_EQ(accounts[1].full_name, std::nullopt);
  EXPECT_EQ(accounts[2].domain, std::nullopt);
  EXPECT_EQ(accounts[2].full_name, std::nullopt);
  EXPECT_EQ(accounts[2].description, "d");
  for (const auto& a : accounts) EXPECT_EQ(a.groups, std::nullopt);
}

TEST_F(Users, LocalUsersConditionsAndLimit) {
  constexpr std::string_view kAll =
      "LocalAccount=True AND Disabled=False AND Name<>'Guest' AND Name<>'DefaultAccount' AND "
      "Name<>'WDAGUtilityAccount'";
  auto m = machine(accounts_where(kAll, {account("a"), account("b"), account("c"), account("d"), account("e")}) +
                   accounts_where("LocalAccount=True", {account("Guest", "WS01", true)}));
  auto two = query_local_users(m->wmi(), {false, false, 2});
  ASSERT_TRUE(two) << two.error().message();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].name, "b");
  EXPECT_THAT(LogCapture::lines("Truncating"),
              ElementsAre("WARN qnl_hostinfo::provider::windows_users: Truncating local user results to max_results "
                          "limit total_users=5 limit=2"));
  LogCapture::clear();
  auto all = query_local_users(m->wmi(), {false, false, 0});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 5u);
  EXPECT_THAT(LogCapture::lines("Truncating"), IsEmpty());
  auto everything = query_local_users(m->wmi(), {true, true, 0});
  ASSERT_TRUE(everything);
  EXPECT_EQ(everything->front().name, "Guest");

  // Another condition than the machine knows: the query fails, and the answer is the fixed error.
  LogCapture::clear();
  auto other = query_local_users(m->wmi(), {true, false, 0});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "Platform error: NetUserEnum fallback not yet implemented - WMI query failed");
  EXPECT_THAT(LogCapture::lines("falling back"),
              ElementsAre(HasSubstr("WMI local user query failed, falling back to NetUserEnum error=Platform error: "
                                    "WMI query failed: HRESULT Call failed with: 0x80041017")));
  auto no_wmi = machine("");
  EXPECT_EQ(query_local_users(no_wmi->wmi(), {}).error().message(),
            "Platform error: NetUserEnum fallback not yet implemented - WMI query failed");
}

TEST_F(Users, DomainLimitAndAccountQueryRules) {
  std::vector<std::string> rows;
  for (int i = 0; i < 3; ++i) rows.push_back(account("adm" + std::to_string(i), "CORP"));
  auto m = machine(accounts_where("LocalAccount=False AND Name LIKE 'adm%' AND Disabled=False", rows));
  auto capped = query_domain_users(m->wmi(), {"adm*", std::nullopt, std::nullopt, false, 5000});
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->size(), 3u);
  auto cut = query_domain_users(m->wmi(), {"adm*", std::nullopt, std::nullopt, false, 2});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 2u);
  EXPECT_THAT(LogCapture::lines("Truncating user query results to max_results limit total_users=3 limit=2"),
              ::testing::SizeIs(1));
  auto exact = query_domain_users(m->wmi(), {"adm*", std::nullopt, std::nullopt, false, 3});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 3u);
  EXPECT_EQ(query_domain_users(m->wmi(), {}).error().message(),
            "Invalid data: Domain query requires at least one filter");
  // A condition the machine rejects is an error, not an empty list.
  auto rejected = query_domain_users(m->wmi(), {"x", std::nullopt, std::nullopt, false, 0});
  ASSERT_FALSE(rejected);
  EXPECT_THAT(rejected.error().message(), ::testing::StartsWith("Platform error: WMI query failed: "));
}

TEST_F(Users, ByNameAndLoggedIn) {
  auto m = machine(accounts_where("Name='o''brien'", {account("o'brien")}) +
                   query(kLoadedProfilesQuery, {text("SID", "S-1-5-21-1-1001"), text("SID", "S-1-5-21-1-1002")}) +
                   accounts_where("SID IN ('S-1-5-21-1-1001', 'S-1-5-21-1-1002')", {account("alice")}));
  auto by_name = query_user_by_name(m->wmi(), "CORP\\o'brien");
  ASSERT_TRUE(by_name) << by_name.error().message();
  EXPECT_EQ(by_name->front().name, "o'brien");
  auto logged_in = query_logged_in_users(m->wmi());
  ASSERT_TRUE(logged_in) << logged_in.error().message();
  ASSERT_EQ(logged_in->size(), 1u);
  EXPECT_EQ(logged_in->front().active_session,
            (pe::SessionInfo{0, pe::SessionType::Unknown, pe::SessionState::Active, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt}));

  // No loaded profile: an empty list and no account query (the machine knows none).
  auto none = machine(query(kLoadedProfilesQuery, {}));
  auto empty = query_logged_in_users(none->wmi());
  ASSERT_TRUE(empty);
  EXPECT_THAT(*empty, IsEmpty());
  auto failing = machine("[[query]]\nnamespace = 'ROOT\\CIMV2'\nwql = '" + std::string(kLoadedProfilesQuery) +
                         "'\nhresult = 0x80041010\n");
  EXPECT_EQ(query_logged_in_users(failing->wmi()).error().message(),
            "Platform error: WMI UserProfile query failed: HRESULT Call failed with: 0x80041010");
}

TEST_F(Users, CurrentUserWithGroups) {
  const std::string system = "[system]\nuser_name = 'alice'\n";
  const std::string group_query =
      "SELECT GroupComponent FROM Win32_GroupUser WHERE PartComponent LIKE '%Name=\"alice\"%'";
  auto m = machine(accounts_where("Name='alice'", {account("alice"), account("alice", "OTHER")}) +
                       query(group_query, {text("GroupComponent", "\\\\WS01\\root\\cimv2:Win32_Group.Domain=\"WS01\","
                                                                  "Name=\"Administrators\""),
                                           text("GroupComponent", "Win32_Group.Domain=\"WS01\""),
                                           text("GroupComponent", "Win32_Group.Domain=\"WS01\",Name=\"Users\"")}),
                   system);
  auto users = query_current_user_groups(m->wmi(), m->system());
  ASSERT_TRUE(users) << users.error().message();
  ASSERT_EQ(users->size(), 2u);
  ASSERT_TRUE(users->front().groups);
  EXPECT_THAT(*users->front().groups,
              ElementsAre(pe::GroupMembership{"Administrators", "", std::nullopt, pe::GroupScope::Unknown},
                          pe::GroupMembership{"Users", "", std::nullopt, pe::GroupScope::Unknown}));
  EXPECT_EQ((*users)[1].groups, std::nullopt);

  // The group query fails: the accounts still come back, without groups.
  auto no_groups = machine(accounts_where("Name='alice'", {account("alice")}), system);
  auto partial = query_current_user_groups(no_groups->wmi(), no_groups->system());
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->front().groups, std::nullopt);
  EXPECT_THAT(LogCapture::lines("WMI group query failed; groups will be absent from claim"),
              ElementsAre(HasSubstr("error=Platform error: WMI GroupUser query failed: HRESULT Call failed with: "
                                    "0x80041017 username=alice")));

  auto nameless = machine("");
  EXPECT_THAT(query_current_user_groups(nameless->wmi(), nameless->system()).error().message(),
              ::testing::StartsWith("Platform error: GetUserNameW failed: "));
}

}  // namespace
