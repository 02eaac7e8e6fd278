// The parser on a small tree of its own: value sources, global sharing, repeated and split
// options, and the stop on a type mismatch between definition and reading.

#include <gtest/gtest.h>

#include "cli/parser.hpp"

namespace cli {
namespace {

Command sample() {
  return Command("prog")
      .version("9.9")
      .arg(Arg::option("level").long_name("level").value_name("LEVEL").global().parser(values::named({"low", "high"})))
      .arg(Arg::option("token").long_name("token").value_name("TOKEN").global().env("PROG_TOKEN", "from-env"))
      .subcommand(Command("run")
                      .arg(Arg::option("port").short_name('p').long_name("port").value_name("PORT")
                               .parser(values::u16_integer()).default_value("80"))
                      .arg(Arg::option("tag").short_name('t').long_name("tag").value_name("TAG").append(','))
                      .arg(Arg::count("verbose").short_name('v'))
                      .subcommand(Command("deep").arg(Arg::flag("x").long_name("x"))));
}

std::expected<Matches, ParseExit> parse_words(std::vector<std::string> words) {
  static const Command root = sample();
  words.insert(words.begin(), "/usr/bin/prog");
  return parse(root, words);
}

TEST(Parser, SourcesOfValues) {
  auto m = parse_words({"run"});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->source("token"), ValueSource::Env);
  EXPECT_EQ(m->take_one<std::string>("token"), "from-env");
  Matches* run = m->subcommand_matches();
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->source("port"), ValueSource::Default);
  EXPECT_EQ(run->take_one<std::uint16_t>("port"), 80);
  EXPECT_FALSE(run->take_one<std::uint16_t>("port")) << "a value is read once";
  EXPECT_TRUE(run->take_all<std::string>("tag").empty());

  auto given = parse_words({"--token", "cli", "run", "-p", "8080"});
  ASSERT_TRUE(given);
  EXPECT_EQ(given->source("token"), ValueSource::CommandLine);
  EXPECT_EQ(given->take_one<std::string>("token"), "cli");
  EXPECT_EQ(given->subcommand_matches()->source("port"), ValueSource::CommandLine);
}

TEST(Parser, GlobalValuesAreSharedAlongThePath) {
  auto m = parse_words({"--level", "low", "run", "deep", "--level", "high", "--x"});
  ASSERT_TRUE(m);
  EXPECT_EQ(*m->subcommand_name(), "run");
  EXPECT_EQ(*m->subcommand_matches()->subcommand_name(), "deep");
  // The deepest occurrence wins, at every level.
  EXPECT_EQ(std::get<EnumValue>(m->get("level")->values.front()).index, 1u);
  EXPECT_EQ(std::get<EnumValue>(m->subcommand_matches()->subcommand_matches()->get("level")->values.front()).index, 1u);
  EXPECT_TRUE(m->subcommand_matches()->subcommand_matches()->take_one<bool>("x"));
}

TEST(Parser, RepeatedAndClusteredOptions) {
  auto m = parse_words({"run", "-t", "a,b", "--tag=", "-vvt", "c", "-v", "-tc,d"});
  ASSERT_TRUE(m);
  Matches& run = *m->subcommand_matches();
  EXPECT_EQ(run.take_all<std::string>("tag"), (std::vector<std::string>{"a", "b", "", "c", "c", "d"}));
  EXPECT_EQ(run.take_one<std::uint8_t>("verbose"), 3);

  auto twice = parse_words({"run", "-p", "1", "--port=2"});
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().text.find("the argument '--port <PORT>' cannot be used multiple times"), std::string::npos);
  // The usage line names the program by the file name it was started as.
  EXPECT_NE(twice.error().text.find("Usage: prog run [OPTIONS]"), std::string::npos) << twice.error().text;
}

TEST(Parser, VersionOnlyWhereDefined) {
  auto v = parse_words({"--version"});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text, "prog 9.9\n");
  auto sub = parse_words({"run", "-V"});
  ASSERT_FALSE(sub);
  EXPECT_EQ(sub.error().status, 2);
}

TEST(ParserDeathTest, ReadingWithTheWrongTypeStops) {
  auto m = parse_words({"run", "-p", "8080"});
  ASSERT_TRUE(m);
  Matches* run = m->subcommand_matches();
  EXPECT_DEATH(run->take_one<std::string>("port"), "internal error: argument `port`");
}

}  // namespace
}  // namespace cli
