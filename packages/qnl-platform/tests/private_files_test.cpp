// The program's own folders and files: made private, never reached through a planted link, never
// another user's, tightened when their modes are wider (with a notice).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "qnl_platform/private_files.hpp"

namespace {

namespace fs = std::filesystem;
using qnl_platform::PrivateFileError;

class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qnl-private-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    qnl_platform::set_private_file_notice_handler([this](const std::string& text) {
      std::lock_guard lock(mutex_);
      notices_.push_back(text);
    });
  }
  void TearDown() override {
    qnl_platform::set_private_file_notice_handler(nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> notices() {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  fs::path dir_;
  std::mutex mutex_;
  std::vector<std::string> notices_;
};

TEST_F(PrivateFiles, FoldersAreMadePrivateAndLinksOrFilesInTheWayRefused) {
  const fs::path target = dir_ / "a" / "b" / "c";
  EXPECT_FALSE(qnl_platform::create_private_dirs(target));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(mode_of(dir_ / "a"), 0700u);
  EXPECT_EQ(mode_of(target), 0700u);
  // A parent with a wider mode is not ours to change; the folder itself is tightened, with a notice.
  ::chmod((dir_ / "a").c_str(), 0750);
  ::chmod(target.c_str(), 0755);
  EXPECT_FALSE(qnl_platform::create_private_dirs(target));
  EXPECT_EQ(mode_of(dir_ / "a"), 0750u);
  EXPECT_EQ(mode_of(target), 0700u);
  EXPECT_EQ(notices(), std::vector<std::string>{"tightened permissions of " + target.string() + " from 0755 to 0700"});

  std::ofstream(dir_ / "file") << "x";
  EXPECT_EQ(qnl_platform::create_private_dirs(dir_ / "file"), PrivateFileError::NotDirectory);
  EXPECT_TRUE(qnl_platform::create_private_dirs(dir_ / "file" / "sub"));

  // A link to a folder elsewhere (ours or not) is refused, and the folder it names is untouched.
  fs::create_directory(dir_ / "elsewhere");
  ::chmod((dir_ / "elsewhere").c_str(), 0755);
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "logs");
  EXPECT_EQ(qnl_platform::create_private_dirs(dir_ / "logs"), PrivateFileError::SymbolicLink);
  EXPECT_EQ(mode_of(dir_ / "elsewhere"), 0755u);
  fs::create_directory_symlink(dir_ / "missing", dir_ / "dangling");
  EXPECT_EQ(qnl_platform::create_private_dirs(dir_ / "dangling"), PrivateFileError::SymbolicLink);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(PrivateFiles, FilesAreNeverOpenedThroughALinkOrWhenNotRegular) {
  auto fresh = qnl_platform::open_private_file(dir_ / "new.log", O_WRONLY | O_APPEND, true);
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(::write(*fresh, "a", 1), 1);
  ::close(*fresh);
  EXPECT_EQ(mode_of(dir_ / "new.log"), 0600u);

  // Existing: opened again and appended to; a wider mode is tightened.
  ::chmod((dir_ / "new.log").c_str(), 0644);
  auto again = qnl_platform::open_private_file(dir_ / "new.log", O_WRONLY | O_APPEND, true);
  ASSERT_TRUE(again);
  EXPECT_EQ(::write(*again, "b", 1), 1);
  ::close(*again);
  EXPECT_EQ(read(dir_ / "new.log"), "ab");
  EXPECT_EQ(mode_of(dir_ / "new.log"), 0600u);
  EXPECT_EQ(notices().size(), 1u);

  // A planted link to someone's file: refused, and the file is not written.
  std::ofstream(dir_ / "victim") << "keep";
  fs::create_symlink(dir_ / "victim", dir_ / "planted.log");
  auto planted = qnl_platform::open_private_file(dir_ / "planted.log", O_WRONLY | O_APPEND, true);
  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.error(), PrivateFileError::SymbolicLink);
  EXPECT_EQ(planted.error().message(), "is a symbolic link");
  EXPECT_EQ(read(dir_ / "victim"), "keep");

  // A dangling link: nothing is made where it points.
  fs::create_symlink(dir_ / "made-elsewhere", dir_ / "kv.sqlite");
  auto dangling = qnl_platform::open_private_file(dir_ / "kv.sqlite", O_RDWR, true);
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error(), PrivateFileError::SymbolicLink);
  EXPECT_FALSE(fs::exists(dir_ / "made-elsewhere"));

  // A FIFO: refused at once instead of waiting for the other end.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.log").c_str(), 0600), 0);
  auto fifo = qnl_platform::open_private_file(dir_ / "pipe.log", O_RDONLY, false);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), PrivateFileError::NotRegular);

  // Missing and not to be made.
  auto missing = qnl_platform::open_private_file(dir_ / "absent", O_RDONLY, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST_F(PrivateFiles, OtherUsersFilesAndFoldersAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  std::ofstream(dir_ / "theirs.log") << "theirs";
  ASSERT_EQ(::chown((dir_ / "theirs.log").c_str(), 65534, 65534), 0);
  auto file = qnl_platform::open_private_file(dir_ / "theirs.log", O_WRONLY | O_APPEND, true);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), PrivateFileError::ForeignOwner);
  EXPECT_EQ(read(dir_ / "theirs.log"), "theirs");

  fs::create_directory(dir_ / "their-folder");
  ASSERT_EQ(::chown((dir_ / "their-folder").c_str(), 65534, 65534), 0);
  EXPECT_EQ(qnl_platform::create_private_dirs(dir_ / "their-folder"), PrivateFileError::ForeignOwner);
  EXPECT_EQ(qnl_platform::create_private_dirs(dir_ / "their-folder").message(), "owned by another user");
}

TEST(PrivateFileNotices, MadeBeforeAHandlerAreHandedOverOnce) {
  std::string pattern = (fs::temp_directory_path() / "qnl-private-XXXXXX").string();
  fs::path dir = ::mkdtemp(pattern.data());
  ::chmod(dir.c_str(), 0711);
  EXPECT_FALSE(qnl_platform::create_private_dirs(dir));
  std::vector<std::string> got;
  qnl_platform::set_private_file_notice_handler([&got](const std::string& t) { got.push_back(t); });
  qnl_platform::set_private_file_notice_handler(nullptr);
  qnl_platform::set_private_file_notice_handler([&got](const std::string& t) { got.push_back(t); });
  qnl_platform::set_private_file_notice_handler(nullptr);
  EXPECT_EQ(got, std::vector<std::string>{"tightened permissions of " + dir.string() + " from 0711 to 0700"});
  fs::remove_all(dir);
}

}  // namespace
