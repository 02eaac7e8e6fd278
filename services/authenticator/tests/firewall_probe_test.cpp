// The host firewall probe: ufw's configuration lines, the macOS tool's output (a stand-in script),
// and the cases where nothing is read or run.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "authenticator/posture/eval_ext.hpp"
#include "authenticator_testing/cloud_proxy_peer.hpp"

namespace {

using namespace authenticator;
namespace pe = qnl_posture_evidence;
using qv_ai_domain::OsFamily;

TEST(FirewallProbe, UfwConfigurationLines) {
  struct Row {
    std::string text;
    std::optional<bool> enabled;
  };
  const std::vector<Row> rows = {
      {"ENABLED=yes\n", true},
      {"ENABLED=yes\r\n", true},
      {" ENABLED= YES ", true},
      {"\tENABLED=Yes\t\nIPV6=yes\n", true},
      {"# comment\n\u00A0ENABLED=yes\u00A0\n", true},
      {"ENABLED=no\n", false},
      {"ENABLED=yess\n", false},
      {"ENABLED=\"yes\"\n", false},
      {"ENABLED=\n", false},
      {"ENABLED=no\nENABLED=yes\n", false},
      {"ENABLED =yes\nenabled=yes\n", std::nullopt},
      {"IPV6=yes\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ufw_enabled(row.text), row.enabled);
  }
}

TEST(FirewallProbe, SocketFilterOutput) {
  EXPECT_TRUE(socketfilterfw_enabled("Firewall is ENABLED. (State = 1)\n"));
  EXPECT_TRUE(socketfilterfw_enabled("Firewall state = 1"));
  EXPECT_TRUE(socketfilterfw_enabled("STATE = 1"));
  EXPECT_FALSE(socketfilterfw_enabled("Firewall is disabled. (State = 0)"));
  EXPECT_FALSE(socketfilterfw_enabled("Firewall is on. (State = 2)"));
}

struct Probe {
  authenticator_testing::TempDir dir;
  FirewallProbeSources sources;
  Probe() {
    sources.ufw_conf = dir.path() / "ufw.conf";
    sources.socketfilterfw = (dir.path() / "socketfilterfw").string();
    sources.tool_time_limit = std::chrono::seconds(2);
  }
  void write(const std::filesystem::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  void tool(std::string_view script) {
    write(sources.socketfilterfw, "#!/bin/sh\n" + std::string(script) + "\n");
    ::chmod(sources.socketfilterfw.c_str(), 0700);
  }
  std::optional<bool> run(OsFamily family, std::optional<bool> before = std::nullopt) {
    pe::PostureSummary s;
    s.os_family = family;
    s.firewall_enabled = before;
    s.os_version = "kept";
    qnl_runtime::Runtime rt(1);
    auto out = rt.block_on(probe_host_firewall_enabled(s, sources));
    EXPECT_EQ(out.os_version, "kept");
    return out.firewall_enabled;
  }
};

TEST(FirewallProbe, LinuxReadsTheFileOnlyWhenTheFlagIsUnknown) {
  Probe p;
  EXPECT_EQ(p.run(OsFamily::Linux), std::nullopt);  // no file
  p.write(p.sources.ufw_conf, "ENABLED=yes\n");
  EXPECT_EQ(p.run(OsFamily::Linux), true);
  EXPECT_EQ(p.run(OsFamily::Linux, false), false);  // already known: not read
  EXPECT_EQ(p.run(OsFamily::Windows), std::nullopt);
  p.write(p.sources.ufw_conf, "ENABLED=yes\n\xff\n");
  EXPECT_EQ(p.run(OsFamily::Linux), std::nullopt);  // not UTF-8
}

TEST(FirewallProbe, MacOsRunsTheTool) {
  Probe p;
  EXPECT_EQ(p.run(OsFamily::MacOs), std::nullopt);  // no tool
  p.tool("echo 'Firewall is enabled. (State = 1)'; echo noise >&2; exit 3");
  EXPECT_EQ(p.run(OsFamily::MacOs), true);  // the exit status does not count
  p.tool("[ \"$1\" = --getglobalstate ] && echo 'Firewall is disabled. (State = 0)'");
  EXPECT_EQ(p.run(OsFamily::MacOs), false);
  p.tool("printf 'State = 1 \\377'");
  EXPECT_EQ(p.run(OsFamily::MacOs), true);
  p.tool("exec sleep 30");
  EXPECT_EQ(p.run(OsFamily::MacOs), std::nullopt);  // past the time limit
  EXPECT_EQ(p.run(OsFamily::Linux), std::nullopt);   // the tool is for macOS only
}

}  // namespace
