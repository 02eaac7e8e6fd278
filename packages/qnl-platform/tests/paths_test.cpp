#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "qnl_platform/paths.hpp"

namespace {
namespace fs = std::filesystem;

// Sets or clears environment variables for one test and restores them afterwards.
class EnvGuard {
 public:
  void set(const std::string& name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "qnl-platform-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(PlatformPaths, LocalAppDataFallsBackThroughXdgToHome) {
  struct Case {
    std::optional<std::string> localappdata, xdg, home;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/la", "/xdg", "/home/u", "/la"},
      {std::nullopt, "/xdg", "/home/u", "/xdg"},
      {"", "/xdg", "/home/u", "/xdg"},
      {"relative", "also-relative", "/home/u", "/home/u/.local/share"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share"},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.set("LOCALAPPDATA", c.localappdata);
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    EXPECT_EQ(qnl_platform::local_app_data_dir(), c.want ? std::optional<fs::path>(*c.want) : std::nullopt);
  }
}

TEST(PlatformPaths, HomeComesFromTheAccountWhenHomeIsUnset) {
  EnvGuard env;
  env.set("LOCALAPPDATA", std::nullopt);
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("USERPROFILE", std::nullopt);
  env.set("HOME", std::nullopt);
  auto profile = qnl_platform::user_profile_dir();
  ASSERT_TRUE(profile);
  EXPECT_TRUE(profile->is_absolute());
  EXPECT_EQ(qnl_platform::local_app_data_dir(), *profile / ".local/share");
}

TEST(PlatformPaths, MachineFoldersAndRoamingAndTemp) {
  EnvGuard env;
  env.set("PROGRAMDATA", std::nullopt);
  env.set("APPDATA", std::nullopt);
  env.set("LOCALAPPDATA", "/la");
  env.set("TMPDIR", std::nullopt);
  env.set("USERPROFILE", "/profile");
  EXPECT_EQ(qnl_platform::program_data_dir(), "/var/lib");
  EXPECT_EQ(qnl_platform::machine_config_dir(), "/etc");
  EXPECT_EQ(qnl_platform::roaming_app_data_dir(), fs::path("/la"));
  EXPECT_EQ(qnl_platform::temp_dir(), "/tmp");
  EXPECT_EQ(qnl_platform::user_profile_dir(), fs::path("/profile"));
  env.set("PROGRAMDATA", "/pd");
  env.set("APPDATA", "/roam");
  env.set("TMPDIR", "/scratch");
  EXPECT_EQ(qnl_platform::program_data_dir(), "/pd");
  EXPECT_EQ(qnl_platform::machine_config_dir(), "/pd");
  EXPECT_EQ(qnl_platform::roaming_app_data_dir(), fs::path("/roam"));
  EXPECT_EQ(qnl_platform::temp_dir(), "/scratch");
}

TEST(PlatformPaths, EnvVarSkipsInvalidUtf8) {
  EnvGuard env;
  env.set("QNL_PLATFORM_TEST_VAR", "a\xFF");
  EXPECT_EQ(qnl_platform::env_var("QNL_PLATFORM_TEST_VAR"), std::nullopt);
  env.set("QNL_PLATFORM_TEST_VAR", "");
  EXPECT_EQ(qnl_platform::env_var("QNL_PLATFORM_TEST_VAR"), "");
  env.set("QNL_PLATFORM_TEST_VAR", std::nullopt);
  EXPECT_EQ(qnl_platform::env_var("QNL_PLATFORM_TEST_VAR"), std::nullopt);
}

TEST(PlatformPaths, PrivateTempDirIsOursAndPrivate) {
  TempFolder tmp;
  EnvGuard env;
  env.set("TMPDIR", tmp.path().string());
  auto dir = qnl_platform::private_temp_dir("tarnu");
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, tmp.path() / ("tarnu-" + std::to_string(geteuid())));
  EXPECT_EQ(mode_of(*dir), 0700u);
  // A second call finds the same folder.
  EXPECT_EQ(qnl_platform::private_temp_dir("tarnu"), *dir);
}

TEST(PlatformPaths, PrivateTempDirRefusesASquattedName) {
  TempFolder tmp;
  EnvGuard env;
  env.set("TMPDIR", tmp.path().string());
  const fs::path fixed = tmp.path() / ("tarnu-" + std::to_string(geteuid()));
  const fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all);

  // A link planted under the fixed name, and then an open folder, are both passed over.
  fs::create_directory_symlink(elsewhere, fixed);
  auto via_link = qnl_platform::private_temp_dir("tarnu");
  ASSERT_TRUE(via_link);
  EXPECT_NE(*via_link, fixed);
  EXPECT_EQ(mode_of(*via_link), 0700u);
  fs::remove(fixed);

  fs::create_directory(fixed);
  fs::permissions(fixed, fs::perms::all);
  auto open_dir = qnl_platform::private_temp_dir("tarnu");
  ASSERT_TRUE(open_dir);
  EXPECT_NE(*open_dir, fixed);
  EXPECT_EQ(open_dir->parent_path(), tmp.path());
}

}  // namespace
