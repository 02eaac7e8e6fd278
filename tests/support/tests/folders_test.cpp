#include "tarnu_testing/folders.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

// A fresh folder under the system's temporary folder, removed with the test.
class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tarnu-folders-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const fs::path& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << text;
  }
  std::string error_of(const fs::path& program) {
    try {
      tarnu_testing::folders_of(program);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no error";
  }

  fs::path root_;
};

TEST_F(FoldersTest, NearestBuildFolderAboveTheProgramAndItsSourceFolder) {
  write("outer/CMakeCache.txt", "CMAKE_HOME_DIRECTORY:INTERNAL=/elsewhere\n");
  write("outer/build/CMakeCache.txt",
        "# This is the CMakeCache file.\nCMAKE_BUILD_TYPE:STRING=Debug\nCMAKE_HOME_DIRECTORY:INTERNAL=/src/clone b\n");
  const auto found = tarnu_testing::folders_of(root_ / "outer/build/packages/x/x_unit_tests");
  EXPECT_EQ(found.build, (root_ / "outer/build").string());
  EXPECT_EQ(found.source, "/src/clone b");
  // A path with "." and ".." parts is taken as the folder it names.
  EXPECT_EQ(tarnu_testing::folders_of(root_ / "outer/build/./a/../tool").build, (root_ / "outer/build").string());
}

TEST_F(FoldersTest, MissingBuildOrSourceFolderSaysWhatWasLookedFor) {
  const auto program = root_ / "a/b/prog";
  EXPECT_NE(error_of(program).find("no CMakeCache.txt in any folder above " + program.string()), std::string::npos)
      << error_of(program);
  write("a/CMakeCache.txt", "CMAKE_BUILD_TYPE:STRING=Debug\nCMAKE_HOME_DIRECTORY:INTERNAL=\n");
  EXPECT_NE(error_of(program).find("CMakeCache.txt has no CMAKE_HOME_DIRECTORY entry"), std::string::npos)
      << error_of(program);
}

TEST(Folders, OfThisTestProgram) {
  const auto& folders = tarnu_testing::folders();
  EXPECT_TRUE(fs::is_regular_file(tarnu_testing::build_path("CMakeCache.txt")));
  EXPECT_TRUE(fs::is_regular_file(tarnu_testing::source_path("tests/support/src/folders.cpp")));
  EXPECT_EQ(tarnu_testing::build_dir(), folders.build);
  EXPECT_EQ(tarnu_testing::source_path(""), folders.source);
}

}  // namespace
