// `tarnu setup`: the installer hooks over recorded machines, read back from the run's log file.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "qnl_platform_testing/machine_dir.hpp"
#include "support.hpp"

namespace cli {
namespace {

namespace fs = std::filesystem;
using testing::run_tarnu;

// The lines of every log file of the state folder.
std::vector<std::string> logged(const std::string& state) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(state) / "logs", ec)) {
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
  }
  return out;
}

// The member of a JSON line after `"key":`, up to the next '"' (the test values hold none).
bool holds(const std::vector<std::string>& lines, std::string_view text) {
  for (const auto& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

constexpr std::string_view kKey = "[HKEY_CURRENT_USER\\Software\\Quennel\\Tarnu]\n";

TEST(TarnuSetup, FromMsiReportsTheInstallMode) {
  struct Case {
    const char* name;
    std::string reg;  // empty: no registry export at all
    std::vector<std::string> expected;
  };
  const std::string present = R"("message":"from-msi user: HKCU bookkeeping present")";
  const std::string not_found =
      "\"level\":\"WARN\",\"message\":\"from-msi user: HKCU\\\\Software\\\\Quennel\\\\Tarnu not found \u2014 WiX "
      "UserRegistrySettings didn't run?\",\"err\":\"The system cannot find the file specified. (os error 2)\"";
  const std::string missing_value =
      "\"level\":\"WARN\",\"message\":\"from-msi user: HKCU\\\\Software\\\\Quennel\\\\Tarnu missing InstallMode value "
      "\u2014 WiX UserRegistrySettings didn't run?\",\"err\":\"";
  const Case cases[] = {
      {"sz", std::string(kKey) + "\"InstallMode\"=\"perUser\"\n", {present, R"("install_mode":"perUser")"}},
      {"empty", std::string(kKey) + "\"InstallMode\"=\"\"\n", {present, R"("install_mode":"")"}},
      {"multi", std::string(kKey) + "\"InstallMode\"=hex(7):61,00,00,00,62,00,00,00,00,00\n",
       {R"("install_mode":"a\nb")"}},
      {"dword", std::string(kKey) + "\"InstallMode\"=dword:00000001\n",
       {missing_value + "The file type being saved or retrieved has been blocked. (os error 222)\""}},
      {"no value", std::string(kKey) + "\"Other\"=\"x\"\n",
       {missing_value + "The system cannot find the file specified. (os error 2)\""}},
      {"machine-wide only", "[HKEY_LOCAL_MACHINE\\Software\\Quennel\\Tarnu]\n\"InstallMode\"=\"perMachine\"\n",
       {not_found}},
  };
  for (const auto& c : cases) {
    qnl_platform_testing::MachineDir machine;
    machine.reg(c.reg);
    const std::string state = testing::temp_dir();
    auto r = run_tarnu({"setup", "from-msi", "--scope", "user"},
                       {{"TARNU_STATE_DIR", state}, {"TARNU_LOG", "info"}, {"TARNU_HOST_FIXTURE", machine.path()}});
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    const auto lines = logged(state);
    EXPECT_TRUE(holds(lines, R"("message":"tarnu setup from-msi: starting","scope":"User","target":"tarnu::setup")"))
        << c.name;
    for (const auto& e : c.expected) EXPECT_TRUE(holds(lines, e)) << c.name << ": " << e;
  }
}

TEST(TarnuSetup, DefaultFilterRecordsOnlyWarnings) {
  // This host's registry holds nothing: the key is missing.
  const std::string state = testing::temp_dir();
  auto r = run_tarnu({"setup", "from-msi", "--scope", "user"}, {{"TARNU_STATE_DIR", state}});
  EXPECT_EQ(r.status, 0);
  const auto lines = logged(state);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("(os error 2)"), std::string::npos) << lines[0];
}

TEST(TarnuSetup, OtherHooks) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {{"setup", "from-msi", "--scope", "system"},
       0,
       "",
       {R"("scope":"System")", R"("message":"from-msi: system scope is M2; no-op for now")"}},
      {{"setup", "teardown", "--scope", "system"},
       0,
       "",
       {R"("message":"tarnu setup teardown: starting","scope":"System")",
        R"("message":"teardown: system scope is M2; no-op for now")"}},
      {{"setup", "teardown", "--scope", "user"},
       0,
       "",
       {R"("scope":"User")", R"j("message":"teardown user: nothing to remove (M1 writes no extra keys)")j"}},
      {{"setup", "service", "stop"}, 1, "error: service Stop: not implemented until M2 (see release/msi/DESIGN.md \u00a7M2)\n", {}},
      {{"setup", "service", "install"}, 1, "error: service Install: not implemented until M2 (see release/msi/DESIGN.md \u00a7M2)\n", {}},
      {{"setup", "autostart", "disable"}, 1, "error: autostart Disable: not implemented until M3 (see release/msi/DESIGN.md \u00a7M3)\n", {}},
  };
  for (const auto& c : cases) {
    const std::string state = testing::temp_dir();
    // A fixture that cannot be loaded proves that these hooks never touch the registry.
    auto r = run_tarnu(c.args, {{"TARNU_STATE_DIR", state}, {"TARNU_LOG", "info"}, {"TARNU_HOST_FIXTURE", "/nonexistent"}});
    EXPECT_EQ(r.status, c.status) << c.args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    const auto lines = logged(state);
    for (const auto& e : c.logged) EXPECT_TRUE(holds(lines, e)) << c.args[1] << ": " << e;
    if (c.status != 0) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    }
  }
}

}  // namespace
}  // namespace cli
