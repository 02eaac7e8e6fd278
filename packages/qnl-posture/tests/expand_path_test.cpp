#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "qnl_posture/expand_path.hpp"

using qnl_posture::expand_path;

namespace {

// Sets (or unsets) variables for one test and puts the old values back.
class EnvGuard {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ExpandPath, Home) {
  EnvGuard env;
  env.set("HOME", "/home/ana");
  env.set("USERPROFILE", "C:\\Users\\ana");
  EXPECT_EQ(expand_path("~"), "/home/ana");
  EXPECT_EQ(expand_path("~/x"), "/home/ana/x");
  EXPECT_EQ(expand_path("~/"), "/home/ana/");
  EXPECT_EQ(expand_path("~\\AppData\\x"), "/home/ana/AppData\\x");
  EXPECT_EQ(expand_path("~ana/x"), "~ana/x");
  EXPECT_EQ(expand_path("/a/~/b"), "/a/~/b");
  env.set("HOME", "");
  EXPECT_EQ(expand_path("~/x"), "~/x");  // an empty HOME does not fall back
  env.set("HOME", nullptr);
  EXPECT_EQ(expand_path("~/x"), "C:\\Users\\ana/x");
  env.set("USERPROFILE", nullptr);
  EXPECT_EQ(expand_path("~/x"), "~/x");
}

TEST(ExpandPath, FolderVariables) {
  EnvGuard env;
  env.set("APPDATA", "C:\\Users\\ana\\AppData\\Roaming");
  env.set("LOCALAPPDATA", "");
  env.set("USERPROFILE", nullptr);
  EXPECT_EQ(expand_path("%APPDATA%\\a;%APPDATA%\\b"),
            "C:\\Users\\ana\\AppData\\Roaming\\a;C:\\Users\\ana\\AppData\\Roaming\\b");
  EXPECT_EQ(expand_path("%appdata%\\a"), "%appdata%\\a");
  EXPECT_EQ(expand_path("%LOCALAPPDATA%\\x"), "\\x");  // an empty value removes the name
  EXPECT_EQ(expand_path("%USERPROFILE%\\x"), "%USERPROFILE%\\x");  // not set: left as it is
  EXPECT_EQ(expand_path("%TEMP%\\x $HOME"), "%TEMP%\\x $HOME");
  env.set("HOME", "/h");
  EXPECT_EQ(expand_path("~/%APPDATA%"), "/h/C:\\Users\\ana\\AppData\\Roaming");
}

}  // namespace
