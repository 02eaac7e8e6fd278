// Patterns walked over a tree the test builds: on the Linux host and on a recorded machine.

#include <gtest/gtest.h>

#include <fstream>

#include "qnl_hostinfo/file_glob.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

namespace {

using namespace qnl_hostinfo;
using qnl_platform_testing::MachineDir;
using qnl_platform_testing::TempDir;

std::string joined(const std::vector<std::string>& v, std::size_t strip) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " ") + s.substr(strip);
  return out;
}

TEST(FileGlob, WalksTheHostTree) {
  TempDir tmp("tarnu-glob");
  auto root = tmp.path().string();
  for (const char* f : {"a.json", ".hidden.json", "b.jsonx", "abc", "a\xC3\xA9" "c", "bx", "dx", "cat", "dog", "]",
                        "Config", "sub/x.json", "sub/deep/y.json", "sub/deep/deeper/z.json", "other/x.json"})
    {
      std::filesystem::create_directories((tmp.path() / f).parent_path());
      std::ofstream(tmp.path() / f) << "x";
    }
  std::filesystem::create_directory_symlink(tmp.path() / "sub", tmp.path() / "sub/deep/loop");
  auto& files = qnl_platform::linux_host()->files();
  auto walk = [&](const std::string& pattern) {
    auto g = FileGlob::parse(root + pattern);
    EXPECT_TRUE(g) << pattern;
    return g ? joined(g->matches(files), root.size() + 1) : std::string("invalid");
  };
  EXPECT_EQ(walk("/*.json"), ".hidden.json a.json");
  EXPECT_EQ(walk("/a?c"), "abc a\xC3\xA9" "c");
  EXPECT_EQ(walk("/[!abc]x"), "dx");
  EXPECT_EQ(walk("/[a-c]?[a-z]"), "abc a\xC3\xA9" "c cat");
  EXPECT_EQ(walk("/[]]"), "]");
  EXPECT_EQ(walk("/config"), "");
  EXPECT_EQ(walk("/Config"), "Config");
  EXPECT_EQ(walk("/*/x.json"), "other/x.json sub/x.json");
  EXPECT_EQ(walk("\\sub\\*.json"), "sub/x.json");  // joined with the pattern's first separator
  // `**`: zero or more folders, never through the link back up.
  EXPECT_EQ(walk("/sub/**/*.json"), "sub/x.json sub/deep/y.json sub/deep/deeper/z.json");
  EXPECT_EQ(walk("/**/z.json"), "sub/deep/deeper/z.json");
  EXPECT_EQ(walk("/sub/**"), "sub sub/deep sub/deep/deeper");
  EXPECT_EQ(walk("/sub/deep/loop/x.json"), "sub/deep/loop/x.json");  // a named link is followed
  EXPECT_EQ(walk("/missing/*.json"), "");
  EXPECT_EQ(walk("/a.json/*"), "");
  EXPECT_FALSE(FileGlob::parse(root + "/***"));
  EXPECT_EQ(FileGlob::parse("a**/b").error(), "Pattern syntax error near position 0: recursive wildcards must form a single path component");
}

TEST(FileGlob, WalksARecordedDrive) {
  MachineDir dir;
  dir.write("fs/C/Users/alice/AppData/Roaming/Code/User/settings.json", "{}");
  dir.write("fs/C/Users/bob/AppData/Roaming/Code/User/settings.json", "{}");
  dir.write("fs/C/Users/bob/AppData/Roaming/Other/settings.json", "{}");
  dir.write("outside/settings.json", "{}");
  auto m = dir.load();
  ASSERT_TRUE(m) << m.error();
  auto g = FileGlob::parse("C:\\Users\\*\\AppData\\**\\Code\\User\\settings.json");
  ASSERT_TRUE(g);
  EXPECT_EQ(joined(g->matches((*m)->files()), 0),
            "C:\\Users\\alice\\AppData\\Roaming\\Code\\User\\settings.json "
            "C:\\Users\\bob\\AppData\\Roaming\\Code\\User\\settings.json");
  auto up = FileGlob::parse("C:\\Users\\..\\..\\..\\outside\\*.json");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->matches((*m)->files()).size(), 0u);
}

}  // namespace
