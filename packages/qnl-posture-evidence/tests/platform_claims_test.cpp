#include <gtest/gtest.h>

#include "qnl_posture_evidence/platform_claims.hpp"
#include "qnl_wire/cbor.hpp"
#include "qnl_wire/read_paths.hpp"
#include "record_census.hpp"

using namespace qnl_posture_evidence;
using qnl_wire::kReadPaths;
using qnl_wire::read_mismatches;
using qnl_wire::read_outcome;
using qnl_wire::ReadPath;

namespace {

// The platform names of a union, read from its declaration.
template <class U>
std::vector<std::string> platforms() {
  std::vector<std::string> out;
  for (const auto& v : qnl_wire::schema<U>.variants) out.emplace_back(v.name);
  return out;
}

// Every platform of union U: the written form, and the object (either key order, an unknown key
// beside), array (by name and, buffered, by index) forms read back over every path; a platform
// outside the list and an index past the end refused with the union's own texts.
template <class U, std::size_t... I>
void check_union(const std::string& unknown_list, std::index_sequence<I...>) {
  SCOPED_TRACE(std::string(qnl_wire::schema<U>.name));
  EXPECT_EQ(qnl_wire::schema<U>.tag, "platform");
  EXPECT_EQ(qnl_wire::schema<U>.content, "data");
  const auto names = platforms<U>();
  auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    U v(std::in_place_index<K>);
    const std::string data = qnl_wire::to_json(std::get<K>(v));
    const std::string name = names[K];
    EXPECT_EQ(qnl_wire::to_json(v), R"({"platform":")" + name + R"(","data":)" + data + "}");
    EXPECT_EQ(cbor_hex(v).substr(0, 2 + t("platform").size() + t(name).size() + t("data").size()),
              "a2" + t("platform") + t(name) + t("data"));
    for (const auto& json : {R"({"data":)" + data + R"(,"note":[true],"platform":")" + name + "\"}",
                             R"({"platform":{")" + name + R"(":null},"data":)" + data + "}",
                             R"([")" + name + "\"," + data + "]"}) {
      expect_reads_back(v, json);
    }
    for (auto path : {ReadPath::Consume, ReadPath::Inspect}) {
      auto by_index = qnl_wire::read_over<U>("[" + std::to_string(K) + "," + data + "]", path);
      ASSERT_TRUE(by_index) << by_index.error().text();
      EXPECT_EQ(*by_index, v);
    }
  };
  (one(std::integral_constant<std::size_t, I>()), ...);
  const std::string some_data = qnl_wire::to_json(std::get<0>(U(std::in_place_index<0>)));
  for (auto path : kReadPaths) {
    auto bad = qnl_wire::read_over<U>(R"({"platform":"android","data":)" + some_data + "}", path);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "unknown variant `android`, expected " + unknown_list);
  }
  const std::string n = std::to_string(sizeof...(I));
  for (auto path : {ReadPath::Consume, ReadPath::Inspect}) {
    EXPECT_EQ(read_outcome<U>("[" + n + "," + some_data + "]", path),
              "invalid value: integer `" + n + "`, expected variant index 0 <= i < " + n);
  }
  EXPECT_EQ(read_outcome<U>("\"" + names[0] + "\"", ReadPath::Consume),
            "invalid type: string \"" + names[0] + "\", expected adjacently tagged enum " +
                std::string(qnl_wire::schema<U>.name));
}

template <class U>
void check_union(const std::string& unknown_list) {
  check_union<U>(unknown_list, std::make_index_sequence<std::variant_size_v<typename U::variant_type>>());
}

TEST(PlatformClaims, EveryUnionWithItsPlatformsInOrder) {
  const std::string lwm = "one of `linux`, `windows`, `mac_os`";
  const std::string wlm = "one of `windows`, `linux`, `mac_os`";
  check_union<Antivirus>(wlm);
  check_union<ElamStatus>("`windows`");
  check_union<DriverSigning>("`windows`");
  check_union<DriverSignature>("`windows`");
  check_union<DomainUsers>("`windows`");
  check_union<MdmEnrollment>("one of `windows`, `mac_os`, `linux`, `ios`");
  check_union<SystemSecurity>("one of `linux`, `windows`, `mac_os`, `ios`");
  check_union<ProcessSecurity>(lwm);
  check_union<VolumeEncryption>(lwm);
  check_union<InstalledServices>("`linux` or `mac_os`");
  check_union<ApplicationNotarization>(lwm);
  check_union<LocalUsers>(wlm);
  check_union<LoggedInUsers>(wlm);
}

TEST(PlatformClaims, TagDecidesTheRecord) {
  // The platforms a union does not list are refused whatever the data holds.
  EXPECT_EQ(read_mismatches<DriverSigning>({
                {R"({"platform":"linux","data":{}})",
                 "unknown variant `linux`, expected `windows` at line 1 column 19",
                 "unknown variant `linux`, expected `windows`"},
            }),
            "");
  EXPECT_EQ(read_mismatches<InstalledServices>({
                {R"({"platform":"windows","data":{}})",
                 "unknown variant `windows`, expected `linux` or `mac_os` at line 1 column 21",
                 "unknown variant `windows`, expected `linux` or `mac_os`"},
            }),
            "");
  // Names are exact: no other case, no "macos".
  for (auto name : {"macos", "MacOS", "darwin", "Windows"}) {
    auto r = qnl_wire::from_json<LocalUsers>(std::string(R"({"platform":")") + name + R"(","data":{}})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.substr(0, r.error().message.find(" at line")),
              std::string("unknown variant `") + name + "`, expected one of `windows`, `linux`, `mac_os`");
  }
  // The same object reads as LocalUsers (a valid Linux list) but not as DomainUsers.
  const std::string linux_users = R"({"platform":"linux","data":{"users":[],"total_count":0,"collected_at":"2025-03-01T12:00:00Z"}})";
  auto local = qnl_wire::from_json<LocalUsers>(linux_users);
  ASSERT_TRUE(local) << local.error().text();
  EXPECT_EQ(local->index(), 1u);
  EXPECT_EQ(qnl_wire::from_json<DomainUsers>(linux_users).error().text(),
            "unknown variant `linux`, expected `windows` at line 1 column 19");
  // Windows fields under "linux" are read by the Linux record's rules.
  EXPECT_EQ(read_outcome<ProcessSecurity>(R"({"platform":"linux","data":{"integrity_level":"high"}})", ReadPath::Consume),
            "missing field `pid`");
}

TEST(PlatformClaims, MapAndArrayFormRules) {
  const std::string data = qnl_wire::to_json(WindowsAntivirus{});
  EXPECT_EQ(read_mismatches<Antivirus>({
                {R"({"platform":"windows"})", "missing field `data` at line 1 column 22", "missing field `data`"},
                {R"({"data":)" + data + "}", "missing field `platform` at line 1 column 76", "missing field `platform`"},
                {"{}", "missing field `platform` at line 1 column 2", "missing field `platform`"},
                {R"({"other":1})", "missing field `platform` at line 1 column 11", "missing field `platform`"},
                {R"({"platform":"windows","data":)" + data + R"(,"platform":"windows"})",
                 "duplicate field `platform` at line 1 column 107", "duplicate field `platform`"},
                {R"({"platform":"linux","platform":"windows","data":{}})",
                 "duplicate field `platform` at line 1 column 30", "duplicate field `platform`"},
                {R"({"data":{},"data":{}})", "duplicate field `data` at line 1 column 17", "duplicate field `data`"},
                // JSON text takes the tag as a name or a one-key map only ("expected value" for anything else).
                {R"({"platform":1,"data":{}})", "expected value at line 1 column 13",
                 "invalid type: integer `1`, expected string or map"},
                {R"({"platform":{"windows":1},"data":{}})", "invalid type: integer `1`, expected unit at line 1 column 24",
                 "invalid type: integer `1`, expected unit"},
                {R"({"platform":{},"data":{}})", "expected value at line 1 column 14",
                 "invalid value: map, expected map with a single key"},
                {R"({"platform":"windows","data":null})",
                 "invalid type: null, expected struct WindowsAntivirus at line 1 column 33",
                 "invalid type: null, expected struct WindowsAntivirus"},
                {"[]", "invalid length 0, expected adjacently tagged enum Antivirus at line 1 column 2",
                 "invalid length 0, expected adjacently tagged enum Antivirus"},
                {R"(["windows"])", "invalid length 1, expected adjacently tagged enum Antivirus at line 1 column 11",
                 "invalid length 1, expected adjacently tagged enum Antivirus"},
                {R"(["windows",)" + data + ",1]", "trailing characters at line 1 column 80",
                 "invalid length 3, expected 2 elements in sequence"},
                {R"([{"windows":null},)" + data + "]", "invalid type: map, expected variant identifier at line 1 column 1",
                 "invalid type: map, expected variant identifier"},
                {"true", "invalid type: boolean `true`, expected adjacently tagged enum Antivirus at line 1 column 4",
                 "invalid type: boolean `true`, expected adjacently tagged enum Antivirus"},
            }),
            "");
}

TEST(PlatformClaims, WrittenForms) {
  LoggedInUsers users(std::in_place_index<1>, LinuxLoggedInUsers{{}, 0, qnl_wire::from_civil(2025, 3, 1, 12, 0, 0, 0)});
  EXPECT_EQ(qnl_wire::to_json(users, qnl_wire::JsonWriter::Style::Pretty),
            "{\n  \"platform\": \"linux\",\n  \"data\": {\n    \"users\": [],\n    \"total_count\": 0,\n    "
            "\"collected_at\": \"2025-03-01T12:00:00Z\"\n  }\n}");
  // Nested two levels deep: the tag and data lines at six spaces, the closing brace at four.
  std::vector<std::map<std::string, ElamStatus>> nested{{{"e", ElamStatus(std::in_place_index<0>)}}};
  auto pretty = qnl_wire::to_json(nested, qnl_wire::JsonWriter::Style::Pretty);
  EXPECT_NE(pretty.find("\"e\": {\n      \"platform\": \"windows\",\n      \"data\": {\n"), std::string::npos) << pretty;
  EXPECT_NE(pretty.find("\n    }\n  }\n]"), std::string::npos) << pretty;
  // The two notarization records have one shape; only the tag tells them apart.
  ApplicationNotarization linux_n(std::in_place_index<0>, LinuxApplicationNotarization{"ok"});
  ApplicationNotarization windows_n(std::in_place_index<1>, WindowsApplicationNotarization{"ok"});
  EXPECT_EQ(qnl_wire::to_json(linux_n), R"({"platform":"linux","data":{"status":"ok"}})");
  EXPECT_EQ(qnl_wire::to_json(windows_n), R"({"platform":"windows","data":{"status":"ok"}})");
  expect_cbor_matches_json(users, "logged_in_users");
}

}  // namespace
