#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qnl_wire/toml_document.hpp"

namespace {

struct Inner {
  std::string name;
  std::optional<double> ratio;
  friend bool operator==(const Inner&, const Inner&) = default;
};
struct Outer {
  std::int64_t count = 0;
  std::vector<std::optional<std::string>> maybe;
  std::map<std::string, Inner> by_name;
  std::vector<Inner> items;
  friend bool operator==(const Outer&, const Outer&) = default;
};

struct Wrapped {
  Inner first;
  std::string after;
  friend bool operator==(const Wrapped&, const Wrapped&) = default;
};

}  // namespace

template <>
inline constexpr auto qnl_wire::schema<Inner> = qnl_wire::record<Inner>(
    "Inner", qnl_wire::field<&Inner::name>("name"), qnl_wire::field<&Inner::ratio>("ratio"));
template <>
inline constexpr auto qnl_wire::schema<Outer> = qnl_wire::record<Outer>(
    "Outer", qnl_wire::field<&Outer::count>("count"), qnl_wire::field<&Outer::maybe>("maybe").defaulted(),
    qnl_wire::field<&Outer::by_name>("by_name").defaulted(), qnl_wire::field<&Outer::items>("items").defaulted());

template <>
inline constexpr auto qnl_wire::schema<Wrapped> = qnl_wire::record<Wrapped>(
    "Wrapped", qnl_wire::field<&Wrapped::first>("first"), qnl_wire::field<&Wrapped::after>("after"));

namespace {

using qnl_wire::read_toml_document;

TEST(TomlDocument, ErrorPlaceAndRendering) {
  // The column counts characters; the carets span the value on its line.
  auto wrong = read_toml_document<Outer>("count = 1\nby_name = { \"é\" = { name = \"é\", ratio = \"half\" } }\n");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().key_path(), "by_name.é.ratio");
  EXPECT_EQ(wrong.error().text(),
            "TOML parse error at line 2, column 41\n"
            "  |\n"
            "2 | by_name = { \"é\" = { name = \"é\", ratio = \"half\" } }\n"
            "  |" + std::string(41, ' ') + "^^^^^^\n"
            "invalid type: string \"half\", expected f64\n");
  // A fault found at the end of a table is placed at its header.
  auto missing = read_toml_document<Outer>("count = 1\n\n[[items]]\nratio = 1.0\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `name`");
  EXPECT_EQ(missing.error().key_path(), "items");
  EXPECT_EQ(missing.error().line, 3u);
  EXPECT_EQ(missing.error().column, 1u);

  // Without a place: the message and the keys.
  qnl_wire::TomlReadError bare{"missing field `x`", {"a", "b"}, 0, 0, 0, "a = 1"};
  EXPECT_EQ(bare.text(), "missing field `x`\nin `a.b`\n");

  auto syntax = read_toml_document<Outer>("count = 1\ncount = 2\n");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().line, 2u);
  EXPECT_TRUE(syntax.error().keys.empty());
  EXPECT_EQ(syntax.error().text().substr(0, 34), "TOML parse error at line 2, column");

  // Date-times reach the records as tables of their own; skipped where nothing reads them.
  auto dt = read_toml_document<Outer>("count = 1\nitems = [{ name = 1979-05-27T00:32:00-07:00 }]\n");
  ASSERT_FALSE(dt);
  EXPECT_EQ(dt.error().message, "invalid type: map, expected a string");
  EXPECT_EQ(dt.error().key_path(), "items.name");
  auto skipped = read_toml_document<Outer>("count = 1\nwhen = 07:32:00\nitems = [{ name = \"a\", at = 1979-05-27 }]\n");
  ASSERT_TRUE(skipped) << skipped.error().text();
  EXPECT_EQ(skipped->items.size(), 1u);
}

TEST(TomlDocument, WriterLayoutAndLimits) {
  Outer o;
  o.count = -3;
  o.maybe = {"a"};
  o.by_name["plain"] = {"p", 0.5};
  o.by_name["needs quotes.\"x\""] = {"tab\there\x01", std::nullopt};
  o.items = {{"one", 1e300}, {"two", std::nullopt}};
  // The trailing tables and arrays of tables become sections; an absent member is left out.
  auto text = qnl_wire::to_toml(o);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text,
            "count = -3\nmaybe = [\"a\"]\n"
            "\n[by_name.\"needs quotes.\\\"x\\\"\"]\nname = \"tab\\there\\u0001\"\n"
            "\n[by_name.plain]\nname = \"p\"\nratio = 0.5\n"
            "\n[[items]]\nname = \"one\"\nratio = 1e+300\n"
            "\n[[items]]\nname = \"two\"\n");
  auto back = read_toml_document<Outer>(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, o);

  // Followed by a plain value, a table stays inline so that every key keeps its place.
  Wrapped w{{"n", std::numeric_limits<double>::infinity()}, "after"};
  auto flat = qnl_wire::to_toml(w);
  ASSERT_TRUE(flat);
  EXPECT_EQ(*flat, "first = { name = \"n\", ratio = inf }\nafter = \"after\"\n");
  auto flat_back = read_toml_document<Wrapped>(*flat);
  ASSERT_TRUE(flat_back) << flat_back.error().text();
  EXPECT_EQ(*flat_back, w);

  Outer hole;
  hole.maybe = {"a", std::nullopt};
  auto none = qnl_wire::to_toml(hole);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "unsupported None value");
}

}  // namespace
