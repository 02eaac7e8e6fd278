#include "cli_config/dotenv.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config_support.hpp"

namespace fs = std::filesystem;
using cli_config::DotenvEntry;
using cli_config::DotenvError;
using cli_config_test::env_of;
using cli_config_test::TempDir;

namespace {

std::vector<DotenvEntry> parse_ok(std::string_view text, const cli_config::EnvLookup& env = env_of({})) {
  auto r = cli_config::parse_dotenv(text, env);
  EXPECT_TRUE(r.has_value()) << (r ? "" : to_string(r.error()));
  return r ? *r : std::vector<DotenvEntry>{};
}

}  // namespace

TEST(Dotenv, ValueForms) {
  struct Case {
    std::string_view text;
    std::string value;
  };
  const Case cases[] = {
      {"A=plain", "plain"},
      {"A = spaced   ", "spaced"},
      {"export A=exported", "exported"},
      {"A=", ""},
      {"A=   # only a comment", ""},
      {"A=v # comment", "v"},
      {"A=v#not-a-comment", "v#not-a-comment"},
      {"A='single $B \\n \"q\"'", "single $B \\n \"q\""},
      {"A=\"double \\\"q\\\" \\\\ \\$B \\' \\n end\"", "double \"q\" \\ $B ' \n end"},
      {"A=un\\ quoted\\$", "un quoted$"},
      {"A=\"a\"'b'c", "abc"},
      {"A=\"x\"  # trailing comment", "x"},
      {"A=\"\"", ""},
      {"A=$B", "bee"},
      {"A=${B}x", "beex"},
      {"A=\"<$B>\"", "<bee>"},
      {"A=$B_tail", "bee_tail"},  // "$NAME" takes letters and digits only
      {"A=${MISSING}-$MISSING-", "--"},
      {"A='$B'", "$B"},
      {"A=cost$", "cost$"},
      {"A=\"$ sign\"", "$ sign"},
      {"A=\"first\nsecond\"", "first\nsecond"},
      {"A='one\r\ntwo'", "one\ntwo"},
      {"\xEF\xBB\xBF" "A=bom", "bom"},
      {"A.b_c9=dotted", "dotted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto entries = parse_ok(c.text, env_of({{"B", "bee"}}));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].value, c.value);
  }
}

TEST(Dotenv, WholeFileWithCommentsBlankLinesAndEarlierEntries) {
  const std::string_view text =
      "# settings\r\n"
      "\r\n"
      "   # indented comment with an apostrophe: don't\n"
      "BASE=http://h/\n"
      "URL=${BASE}api   # uses the entry above\n"
      "export=named-export\n"
      "MULTI=\"line 1\n"
      "line 2\"\n"
      "HOME=$HOME\n";
  auto entries = parse_ok(text, env_of({{"HOME", "/home/u"}, {"BASE", "ignored-for-own-name"}}));
  const std::vector<DotenvEntry> expected{
      {"BASE", "http://h/"},
      {"URL", "ignored-for-own-nameapi"},  // the environment answers before earlier entries
      {"export", "named-export"},
      {"MULTI", "line 1\nline 2"},
      {"HOME", "/home/u"},
  };
  EXPECT_EQ(entries, expected);

  auto from_file = parse_ok("BASE=http://h/\nURL=${BASE}api\n");
  ASSERT_EQ(from_file.size(), 2u);
  EXPECT_EQ(from_file[1].value, "http://h/api");
}

TEST(Dotenv, MalformedEntries) {
  struct Case {
    std::string_view text;
    std::string message;
  };
  const Case cases[] = {
      {"1A=x", "Error parsing line: '1A=x', error at line index: 0"},
      {"A x", "Error parsing line: 'A x', error at line index: 2"},
      {"export A", "Error parsing line: 'export A', error at line index: 8"},
      {"A=one two", "Error parsing line: 'A=one two', error at line index: 6"},
      {"A=\"bad \\t escape\"", "Error parsing line: 'A=\"bad \\t escape\"', error at line index: 7"},
      {"A=\"unclosed", "Error parsing line: 'A=\"unclosed', error at line index: 2"},
      {"OK=1\nA='open\nstill open", "Error parsing line: 'A='open', error at line index: 2"},
      {"A=${OPEN", "Error parsing line: 'A=${OPEN', error at line index: 2"},
      {"A=trailing\\", "Error parsing line: 'A=trailing\\', error at line index: 10"},
      {"A=\xC3\xA9t\xC3\xA9 x", "Error parsing line: 'A=\xC3\xA9t\xC3\xA9 x', error at line index: 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto r = cli_config::parse_dotenv(c.text, env_of({}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, DotenvError::Kind::LineParse);
    EXPECT_EQ(to_string(r.error()), c.message);
  }
}

TEST(Dotenv, ReadingFiles) {
  TempDir dir;
  auto good = dir.write("good.env", "A=1\nB=2\n");
  auto r = cli_config::read_dotenv_file(good, env_of({}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 2u);

  auto missing = cli_config::read_dotenv_file(dir.path() / "missing.env", env_of({}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(to_string(missing.error()), "No such file or directory (os error 2)");

  auto latin1 = dir.write("latin1.env", "A=caf\xE9\n");
  auto bad = cli_config::read_dotenv_file(latin1, env_of({}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(bad.error().is_not_found());
  EXPECT_EQ(to_string(bad.error()), "stream did not contain valid UTF-8");

  auto folder = cli_config::read_dotenv_file(dir.mkdir("folder.env"), env_of({}));
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(to_string(folder.error()), "Is a directory (os error 21)");

  // A FIFO is refused without waiting for a writer.
  auto fifo = dir.path() / "fifo.env";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto piped = cli_config::read_dotenv_file(fifo, env_of({}));
  ASSERT_FALSE(piped.has_value());
  EXPECT_EQ(to_string(piped.error()), "not a regular file");
  auto device = cli_config::read_dotenv_file("/dev/zero", env_of({}));
  ASSERT_FALSE(device.has_value());
  EXPECT_EQ(to_string(device.error()), "not a regular file");

  auto huge = dir.write("huge.env", std::string(2u << 20, '#'));
  auto too_large = cli_config::read_dotenv_file(huge, env_of({}));
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(to_string(too_large.error()), "File too large (os error 27)");
}

TEST(Dotenv, FindUpwardTakesTheNearestAndFollowsLinks) {
  TempDir dir;
  const fs::path deep = dir.mkdir("a/b/c");
  EXPECT_EQ(cli_config::find_upward(deep, "marker-file-of-this-test"), std::nullopt);

  dir.write("marker", "far");
  EXPECT_EQ(cli_config::find_upward(deep, "marker"), dir.path() / "marker");
  dir.write("a/b/marker", "near");
  EXPECT_EQ(cli_config::find_upward(deep, "marker"), dir.path() / "a/b/marker");

  // A dangling link is not a hit; a folder of that name is.
  fs::create_symlink(dir.path() / "nowhere", deep / "link");
  EXPECT_EQ(cli_config::find_upward(deep, "link"), std::nullopt);
  dir.mkdir("a/link");
  EXPECT_EQ(cli_config::find_upward(deep, "link"), dir.path() / "a/link");
}

TEST(Dotenv, OverlayFillsOnlyWhatTheEnvironmentLacks) {
  auto env = cli_config::overlay_env(env_of({{"SET", "process"}, {"EMPTY", ""}}),
                                     {{"SET", "file"}, {"EMPTY", "file"}, {"NEW", "first"}, {"NEW", "second"}});
  EXPECT_EQ(env("SET"), "process");
  EXPECT_EQ(env("EMPTY"), "");  // an empty variable still counts as set
  EXPECT_EQ(env("NEW"), "first");
  EXPECT_EQ(env("OTHER"), std::nullopt);
}
