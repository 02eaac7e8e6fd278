#include <gtest/gtest.h>

#include "qnl_posture_evidence/linux_info.hpp"

using namespace qnl_posture_evidence;

namespace {

TEST(LinuxInfo, DiagnosticRenderings) {
  EXPECT_EQ((LinuxDistro{LinuxDistro::Kind::Other, "Foo"}.debug_string()), R"(Other("Foo"))");
  EXPECT_EQ((LinuxDistro{LinuxDistro::Kind::MintLinux, {}}.debug_string()), "MintLinux");
  EXPECT_EQ((LinuxDistro{LinuxDistro::Kind::NethServer, {}}.debug_string()), "NethServer");
  EXPECT_EQ((LinuxDistro{LinuxDistro::Kind::RHEL, {}}.debug_string()), "RHEL");

  LinuxInfo info{{LinuxDistro::Kind::Ubuntu, {}}, {22, 4, 0, {}, {}}, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(info.debug_string(),
            "LinuxInfo { distro: Ubuntu, version: Version { major: 22, minor: 4, patch: 0 }, kernel_version: None, "
            "codename: None, variant: None }");
  info.version.pre = "rc.1";
  info.kernel_version = "6.1.0";
  info.variant = LinuxVariant::Server;
  EXPECT_EQ(info.debug_string(),
            R"(LinuxInfo { distro: Ubuntu, version: Version { major: 22, minor: 4, patch: 0, pre: Prerelease("rc.1") }, )"
            R"(kernel_version: Some("6.1.0"), codename: None, variant: Some(Server) })");
}

}  // namespace
