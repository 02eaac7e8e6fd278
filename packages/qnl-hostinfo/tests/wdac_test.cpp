// WDAC detection: the code-integrity tool's listing and its conversion, the policy files on disk,
// the tool's run and failure texts, the WMI mode and the combination of the sources.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/wdac_citool.hpp"
#include "qnl_hostinfo/wdac_detection.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

namespace {

using namespace qnl_hostinfo;
namespace pe = qnl_posture_evidence;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Mode = pe::WdacEnforcementMode;

constexpr std::string_view kA = "d2bda982-ccf6-4344-ac5b-0b44427b6816";
constexpr std::string_view kB = "5951a96a-e0b5-4d3d-8fb8-3e5b61030784";

qnl_wire::Uuid uuid(std::string_view s) { return *qnl_wire::parse_uuid(s); }

class Wdac : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_hostinfo=trace");
    LogCapture::clear();
  }
};

// ---------------------------------------------------------------- the listing

TEST_F(Wdac, ListingReadsTolerantly) {
  auto out = parse_citool_output(
      " {\"OperationResult\":0,\"Policies\":[{\"PolicyID\":42,\"BasePolicyID\":null,\"FriendlyName\":true,"
      "\"Version\":-7,\"Extra\":{\"a\":[1]},\"PolicyOptions\":[\"Enabled:UMCI\"]},"
      "[\"x\",\"y\",\"name\",\"1\",\"1.0\",false,null]]}\n");
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_TRUE(out->policies);
  ASSERT_EQ(out->policies->size(), 2u);
  const auto& p = (*out->policies)[0];
  EXPECT_EQ(p.policy_id, "42");
  EXPECT_EQ(p.base_policy_id, std::nullopt);
  EXPECT_EQ(p.friendly_name, std::nullopt);  // true: absent after a debug event
  EXPECT_EQ(p.version, "-7");
  EXPECT_EQ(p.policy_options, std::vector<std::string>{"Enabled:UMCI"});
  EXPECT_EQ((*out->policies)[1],
            (CiToolPolicy{"x", "y", "name", "1", "1.0", false, std::nullopt}));
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_wdac: Unexpected JSON type in citool output (expected "
                          "string/number) value_type=Bool(true)"));

  auto only_unknown = parse_citool_output("{\"a\":1}");
  ASSERT_TRUE(only_unknown);
  EXPECT_EQ(only_unknown->policies, std::nullopt);
  auto as_array = parse_citool_output("[[]]");
  ASSERT_TRUE(as_array);
  EXPECT_EQ(as_array->policies, std::vector<CiToolPolicy>{});
}

TEST_F(Wdac, ListingErrors) {
  const std::string full = "\"PolicyID\":\"a\",\"BasePolicyID\":\"b\",\"FriendlyName\":\"c\",\"Version\":\"1\"";
  struct Case {
    std::string json;
    std::string error;  // the start of the error text
  };
  std::vector<Case> cases = {
      {"{\"Policies\":[],\"Policies\":[]}", "duplicate field `Policies`"},
      {"{\"Policies\":[{\"PolicyID\":\"a\",\"BasePolicyID\":\"b\",\"FriendlyName\":\"c\",\"VersionString\":\"1\"}]}",
       "missing field `Version`"},
      {"{\"Policies\":[{" + full + ",\"VersionString\":5}]}", "invalid type: integer `5`, expected a string"},
      {"{\"Policies\":[{" + full + ",\"PolicyOptions\":[\"a\",1]}]}", "invalid type: integer `1`, expected a string"},
      {"{\"Policies\":[{" + full + ",\"IsEnforced\":1}]}", "invalid type: integer `1`, expected a boolean"},
      {"{\"Policies\":[{" + full + ",\"PolicyID\":\"again\"}]}", "duplicate field `PolicyID`"},
      {"{\"Policies\":[[\"a\"]]}", "invalid length 1, expected struct CiToolPolicy with 7 elements"},
      {"[]", "invalid length 0, expected struct CiToolOutput with 1 element"},
      {"{\"Policies\":{}}", "invalid type: map, expected a sequence"},
      {"{\"Policies\":null} x", "trailing characters"},
      {"{\"Policies\":[{\"PolicyID\":tru}]}", "expected ident"},
  };
  for (const auto& c : cases) {
    auto out = parse_citool_output(c.json);
    ASSERT_FALSE(out) << c.json;
    EXPECT_THAT(out.error().text(), ::testing::StartsWith(c.error)) << c.json;
  }
}

// ---------------------------------------------------------------- conversion

TEST_F(Wdac, ChoosePolicyVersion) {
  using O = std::optional<std::string>;
  EXPECT_EQ(choose_policy_version(O("0"), O("10.0.1")), "10.0.1");
  EXPECT_EQ(choose_policy_version(O("5"), O("x")), "5");
  EXPECT_EQ(choose_policy_version(O("00"), std::nullopt), "00");
  EXPECT_EQ(choose_policy_version(O("0"), O("")), std::nullopt);
  EXPECT_EQ(choose_policy_version(O(""), std::nullopt), std::nullopt);
  EXPECT_EQ(choose_policy_version(std::nullopt, std::nullopt), std::nullopt);
}

TEST_F(Wdac, ConvertToolPolicies) {
  auto policy = [](std::optional<std::string> id, std::optional<std::string> base,
                   std::optional<bool> enforced = std::nullopt,
                   std::optional<std::vector<std::string>> options = std::nullopt) {
    return CiToolPolicy{std::move(id), std::move(base), "name", "0", "2.0", enforced, std::move(options)};
  };
  std::vector<CiToolPolicy> in = {
      policy("{D2BDA982-CCF6-4344-AC5B-0B44427B6816}", std::string(kA), true),  // braces and capitals: base
      policy("", std::nullopt),                                                // dropped with a warning
      policy(std::nullopt, std::nullopt),                                      // dropped silently
      policy(std::string(kB), std::string(kA), true, std::vector<std::string>{"Enabled:UMCI", "Enabled:AUDIT Mode x"}),
      policy(std::string(kB), "not-a-guid", false, std::vector<std::string>{}),
      policy(std::string("urn:uuid:") + std::string(kB), std::nullopt, std::nullopt, std::vector<std::string>{}),
  };
  auto out = convert_citool_policies(std::move(in));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], (pe::WdacPolicy{uuid(kA), "name", Mode::Enforced, "2.0", true}));
  EXPECT_EQ(out[1], (pe::WdacPolicy{uuid(kB), "name", Mode::Audit, "2.0", false}));  // audit wins over IsEnforced
  EXPECT_EQ(out[2], (pe::WdacPolicy{uuid(kB), "name", Mode::NotConfigured, "2.0", std::nullopt}));
  EXPECT_EQ(out[3].enforcement_mode, Mode::Unknown);  // empty options, no IsEnforced
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre(HasSubstr("WARN qnl_hostinfo::provider::windows_wdac: Failed to parse CiTool policy ID as "
                                    "UUID, skipping policy policy_id= error="),
                          HasSubstr("DEBUG qnl_hostinfo::provider::windows_wdac: Failed to parse CiTool base policy ID "
                                    "as UUID base_policy_id=not-a-guid error=")));

  auto files = convert_policy_file_ids({uuid(kA), uuid(kB), uuid(kA)}, Mode::Audit);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[2], (pe::WdacPolicy{uuid(kA), std::nullopt, Mode::Audit, std::nullopt, std::nullopt}));
  EXPECT_THAT(convert_policy_file_ids({}, Mode::Enforced), IsEmpty());
}

// ---------------------------------------------------------------- policy files

class PolicyFiles : public Wdac {
 protected:
  std::vector<qnl_wire::Uuid> scan(std::vector<std::string> active, bool single) {
    MachineDir dir;
    dir.toml("[known_folders]\nSystem = 'C:\\Windows\\System32'\n");
    dir.write("fs/C/Windows/System32/x", "");
    for (const auto& name : active) dir.write("fs/C/Windows/System32/CodeIntegrity/CiPolicies/Active/" + name, "p");
    if (single) dir.write("fs/C/Windows/System32/CodeIntegrity/SiPolicy.p7b", "p");
    auto m = dir.load();
    EXPECT_TRUE(m) << m.error();
    LogCapture::clear();
    return detect_wdac_policy_files((*m)->files(), (*m)->system());
  }
};

TEST_F(PolicyFiles, NamesOfTheActiveFolder) {
  auto ids = scan({"{" + std::string(kA) + "}.cip", "5951A96AE0B54D3D8FB83E5B61030784.cip",
                   "{" + std::string(kB) + "}.cip.cip", std::string(kA) + ".CIP", "readme.cip", ".cip", "notes.txt"},
                  true);
  // Listed in name order by the recorded machine ("5951...", then the braced names).
  EXPECT_THAT(ids, ElementsAre(uuid(kB), uuid(kB), uuid(kA)));
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre(HasSubstr("Failed to parse GUID from .cip filename, skipping filename=.cip error="),
                          HasSubstr("Failed to parse GUID from .cip filename, skipping filename=readme.cip error=")));
}

TEST_F(PolicyFiles, SinglePolicyFile) {
  EXPECT_THAT(scan({"bad.cip"}, true), ElementsAre(qnl_wire::Uuid{}));
  EXPECT_THAT(LogCapture::lines(), ElementsAre(HasSubstr("filename=bad.cip"),
                                               "DEBUG qnl_hostinfo::provider::windows_wdac: Found SiPolicy.p7b (single "
                                               "policy format)"));
  EXPECT_THAT(scan({}, false), IsEmpty());

  MachineDir none;  // no system folder
  auto m = none.load();
  ASSERT_TRUE(m);
  LogCapture::clear();
  EXPECT_THAT(detect_wdac_policy_files((*m)->files(), (*m)->system()), IsEmpty());
  EXPECT_THAT(LogCapture::lines(), ElementsAre(HasSubstr("Failed to resolve system directory, skipping file-based WDAC "
                                                         "detection error=")));
}

// ---------------------------------------------------------------- the tool's run

TEST_F(Wdac, CommandFailureText) {
  qnl_platform::ProgramOutput out{1, "ignored", "\xEF\xBB\xBF  access denied\xFF\r\n"};
  auto r = command_stdout_or_error(out, "C:\\Windows\\System32\\citool.exe", {"-lp", "-json"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "`C:\\Windows\\System32\\citool.exe -lp -json` failed (exit Some(1)): \xEF\xBB\xBF  access "
                       "denied\xEF\xBF\xBD");
  EXPECT_EQ(command_stdout_or_error({0, "{\"a\":\xFF}", "warn"}, "p", {}).value(), "{\"a\":\xEF\xBF\xBD}");
}

TEST_F(Wdac, ToolRuns) {
  auto run = [](std::string_view program) {
    MachineDir dir;
    dir.toml("[known_folders]\nSystem = 'C:\\Windows\\System32'\n" + std::string(program));
    auto m = dir.load();
    EXPECT_TRUE(m) << m.error();
    LogCapture::clear();
    return query_citool_policies_blocking((*m)->system(), (*m)->programs());
  };
  const std::string cmd = "[[programs]]\ncommand = 'C:\\Windows\\System32\\citool.exe -lp -json'\n";
  auto listed = run(cmd + "stdout = '{\"Policies\":[{\"PolicyID\":\"" + std::string(kA) +
                    "\",\"BasePolicyID\":null,\"FriendlyName\":\"n\",\"Version\":\"1\",\"IsEnforced\":true}]}'\n");
  ASSERT_TRUE(listed);
  EXPECT_THAT(*listed, ElementsAre(pe::WdacPolicy{uuid(kA), "n", Mode::Enforced, "1", std::nullopt}));

  EXPECT_FALSE(run(""));
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre(HasSubstr("DEBUG qnl_hostinfo::provider::windows_wdac: citool.exe unavailable or failed "
                                    "graceful_degradation=true error=Failed to execute `C:\\Windows\\System32\\citool.exe "
                                    "-lp -json`: ")));
  EXPECT_FALSE(run(cmd + "exit_code = 1\nstderr = \"no policy store\\n\"\n"));
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_wdac: citool.exe unavailable or failed "
                          "graceful_degradation=true error=`C:\\Windows\\System32\\citool.exe -lp -json` failed (exit "
                          "Some(1)): no policy store"));
  EXPECT_FALSE(run(cmd + "stdout = '{\"Policies\":[{}]}'\n"));
  EXPECT_THAT(LogCapture::lines(), ElementsAre(HasSubstr("Failed to parse citool.exe JSON output "
                                                         "graceful_degradation=true error=missing field `PolicyID`")));
  // Listings without a usable policy count as no answer, without an event.
  for (std::string_view body : {"{}", "{\"Policies\":null}", "{\"Policies\":[]}"}) {
    EXPECT_FALSE(run(cmd + "stdout = '" + std::string(body) + "'\n")) << body;
    EXPECT_THAT(LogCapture::lines(), IsEmpty());
  }
  MachineDir bare;
  auto m = bare.load();
  ASSERT_TRUE(m);
  LogCapture::clear();
  EXPECT_FALSE(query_citool_policies_blocking((*m)->system(), (*m)->programs()));
  EXPECT_THAT(LogCapture::lines(), ElementsAre(HasSubstr("Failed to resolve system directory for citool.exe "
                                                         "graceful_degradation=true")));
}

// ---------------------------------------------------------------- WMI mode and the combination

TEST_F(Wdac, ModeFromWmiCode) {
  EXPECT_EQ(wdac_mode_from_code(0), Mode::NotConfigured);
  EXPECT_EQ(wdac_mode_from_code(1), Mode::Audit);
  EXPECT_EQ(wdac_mode_from_code(2), Mode::Enforced);
  LogCapture::clear();
  EXPECT_EQ(wdac_mode_from_code(3), Mode::Unknown);
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_wdac: Unknown WDAC enforcement status code value=3",
                          "DEBUG qnl_hostinfo::provider::windows_wdac: WDAC WMI enforcement status "
                          "enforcement_mode=Unknown"));
  LogCapture::clear();
  EXPECT_EQ(wdac_mode_from_code(std::nullopt), Mode::Unknown);
  EXPECT_THAT(LogCapture::lines(), ElementsAre(HasSubstr("WDAC enforcement status unavailable")));
}

TEST_F(Wdac, CombinationOfSources) {
  auto tool = [](std::size_t n) {
    std::vector<pe::WdacPolicy> out(n, pe::WdacPolicy{uuid(kA), "t", Mode::Enforced, std::nullopt, true});
    return std::optional(out);
  };
  std::vector<qnl_wire::Uuid> three{uuid(kA), uuid(kB), qnl_wire::Uuid{}};
  using Files = std::expected<std::vector<qnl_wire::Uuid>, std::string>;
  struct Case {
    std::optional<std::vector<pe::WdacPolicy>> tool;
    Files files;
    std::size_t size;
    std::string last_event;
  };
  std::vector<Case> cases = {
      {tool(5), three, 5,
       "DEBUG qnl_hostinfo::provider::windows_wdac: Citool reports additional policies beyond on-disk files (likely "
       "system/registry policies) citool_count=5 file_count=3 extra_policies=2"},
      {tool(2), three, 2,
       "WARN qnl_hostinfo::provider::windows_wdac: Citool reports fewer policies than on-disk files - potential "
       "tampering or kernel policy hiding citool_count=2 file_count=3 missing_policies=1"},
      {tool(3), three, 3, "Citool and file detection agree on policy count policy_count=3"},
      {tool(2), Files{}, 2, ""},
      {std::nullopt, three, 3, "Using file-based + WMI detection (CiTool unavailable)"},
      {tool(0), Files{}, 0, "No WDAC policies detected from any source"},
      {std::nullopt, std::unexpected(std::string("task panicked")), 0, "No WDAC policies detected from any source"},
  };
  for (auto& c : cases) {
    LogCapture::clear();
    auto out = combine_wdac_sources(c.tool, c.files, Mode::Audit);
    EXPECT_EQ(out.size(), c.size) << c.last_event;
    auto lines = LogCapture::lines();
    if (c.last_event.empty()) {
      EXPECT_THAT(lines, IsEmpty());
    } else {
      ASSERT_FALSE(lines.empty()) << c.last_event;
      EXPECT_THAT(lines.back(), HasSubstr(c.last_event));
    }
    if (!c.tool && c.size == 3) {
      EXPECT_EQ(out[2], (pe::WdacPolicy{qnl_wire::Uuid{}, std::nullopt, Mode::Audit, std::nullopt, std::nullopt}));
    }
  }
  LogCapture::clear();
  combine_wdac_sources(std::nullopt, std::unexpected(std::string("task panicked")), Mode::Audit);
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("ERROR qnl_hostinfo::provider::windows_wdac: File detection task panicked error=task panicked",
                          HasSubstr("No WDAC policies detected from any source")));
}

}  // namespace
