// TOML documents whose keys nest deeper than the reader allows are refused with a positioned
// error instead of overflowing the stack; ordinary documents, strings and comments that merely
// look deep are read as before.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qnl_wire/record.hpp"

namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(TomlDepth, DeepKeysAreRefused) {
  struct Case {
    std::string name;
    std::string text;
    std::uint64_t line;
  };
  const std::vector<Case> cases{
      {"dotted key", "a" + repeat(".a", 200000) + " = 1\n", 1},
      {"table header", "x = 1\n[" + repeat("a.", 200000) + "a]\n", 2},
      {"array of tables header", "[[" + repeat("a.", 200) + "a]]\n", 1},
      {"header and key together", "[" + repeat("a.", 100) + "a]\n" + repeat("b.", 100) + "b = 1\n", 2},
      {"quoted parts", repeat("\"q\".", 200) + "'r' = 1\n", 1},
      {"inside inline tables", "t = " + repeat("{ a.a.a.a = ", 60) + "1" + repeat(" }", 60) + "\n", 1},
      {"after a line the scanner skips", "a = 1 2 3\n" + repeat("a.", 300) + "a = 1\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = qnl_wire::parse_toml(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "keys nested more than 128 levels deep");
    EXPECT_EQ(r.error().line, c.line);
  }
}

TEST(TomlDepth, ShallowDocumentsThatLookDeepAreRead) {
  const std::vector<std::string> texts{
      "a = \"" + repeat("a.", 1000) + "\"\n",
      "a = '" + repeat("[{", 1000) + "'\n",
      "a = \"\"\"\n" + repeat("b.b.b = 1\n[c.c]\n", 300) + "\"\"\"\n",
      "a = '''\n" + repeat("x.", 300) + "'''\n",
      "# " + repeat("a.", 1000) + "\nb = 1\n",
      "floats = [" + repeat("1.5, ", 2000) + "2.5]\n",
      "[" + repeat("a.", 60) + "a]\n" + repeat("b.", 60) + "b = [[1], {c.d = 2}]\n",
      "dates = [1979-05-27T07:32:00.999Z, 1979-05-27 07:32:00, 07:32:00.5]\n",
      "a = [\n  1, # one\n  2,\n]\nb = {}\nc = [ ]\n",
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.substr(0, 60));
    auto r = qnl_wire::parse_toml(t);
    EXPECT_TRUE(r) << r.error().text();
  }
}

}  // namespace
