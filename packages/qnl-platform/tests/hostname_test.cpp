// The host name against the hostname command.

#include <gtest/gtest.h>

#include <cstdio>

#include "qnl_platform/hostname.hpp"

namespace {

TEST(Hostname, FirstLabelOfTheSystemName) {
  auto name = qnl_platform::physical_dns_hostname();
  ASSERT_TRUE(name) << name.error().message();
  EXPECT_FALSE(name->empty());
  EXPECT_EQ(name->find('.'), std::string::npos);

  FILE* p = ::popen("hostname 2>/dev/null || cat /proc/sys/kernel/hostname", "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  const bool got = std::fgets(buf, sizeof buf, p) != nullptr;
  ::pclose(p);
  ASSERT_TRUE(got);
  std::string system(buf);
  system = system.substr(0, system.find_first_of(".\n"));
  EXPECT_EQ(*name, system);
}

}  // namespace
