// Single-value wrappers and texts that must stand unescaped, on every reading path.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qnl_wire/newtype.hpp"
#include "qnl_wire/unescaped_text.hpp"

namespace wrap {

struct Port {
  std::uint16_t number = 0;
  friend bool operator==(const Port&, const Port&) = default;
};
struct Pair {
  std::string left, right;
  friend bool operator==(const Pair&, const Pair&) = default;
};
inline std::expected<Pair, std::string> parse_pair(std::string_view s) {
  const auto dot = s.find('.');
  if (dot == std::string_view::npos) return std::unexpected(std::string("no dot"));
  return Pair{std::string(s.substr(0, dot)), std::string(s.substr(dot + 1))};
}
inline std::string format_pair(const Pair& p) { return p.left + "." + p.right; }

struct Holder {
  Port port;
  std::optional<Pair> pair;
};

}  // namespace wrap

template <>
struct qnl_wire::Codec<wrap::Port> : qnl_wire::NewtypeCodec<&wrap::Port::number> {};
template <>
inline constexpr auto qnl_wire::schema<wrap::Pair> =
    qnl_wire::text_value<wrap::Pair>(&wrap::parse_pair, &wrap::format_pair, "a borrowed string");
template <>
struct qnl_wire::Codec<wrap::Pair> : qnl_wire::UnescapedTextCodec<wrap::Pair> {};
template <>
inline constexpr auto qnl_wire::schema<wrap::Holder> = qnl_wire::record<wrap::Holder>(
    "Holder", qnl_wire::field<&wrap::Holder::port>("port"), qnl_wire::field<&wrap::Holder::pair>("pair"));

namespace {

using qnl_wire::Content;

template <class R>
std::string shown(const R& r) {
  return r ? qnl_wire::to_json(*r) : "error: " + r.error().text();
}

TEST(WrapperCodecs, NewtypeReadsAsItsValueAndUnwrapsABufferedWrapper) {
  EXPECT_EQ(shown(qnl_wire::from_json<wrap::Holder>(R"({"port":443,"pair":null})")), R"({"port":443,"pair":null})");
  EXPECT_EQ(shown(qnl_wire::from_json<wrap::Holder>(R"({"port":"443"})")),
            R"(error: invalid type: string "443", expected u16 at line 1 column 13)");
  const Content wrapped = Content::newtype(Content(std::uint64_t{8080}));
  EXPECT_EQ(shown(qnl_wire::from_content<wrap::Port>(wrapped)), "8080");
  EXPECT_EQ(shown(qnl_wire::from_content_ref<wrap::Port>(wrapped)), "8080");
  EXPECT_EQ(shown(qnl_wire::from_content<wrap::Port>(Content(std::uint64_t{22}))), "22");
  // Only one wrapper is taken off, and the wrapped value's own errors come through unchanged.
  EXPECT_EQ(shown(qnl_wire::from_content<wrap::Port>(Content::newtype(wrapped))),
            "error: invalid type: newtype struct, expected u16");
  EXPECT_EQ(shown(qnl_wire::from_content<wrap::Port>(Content::newtype(Content(std::uint64_t{70000})))),
            "error: invalid value: integer `70000`, expected u16");
  const Content holder(Content::Map{{"port", wrapped}, {"pair", Content(std::string("a.b"))}});
  EXPECT_EQ(shown(qnl_wire::from_content_ref<wrap::Holder>(holder)), R"({"port":8080,"pair":"a.b"})");
}

TEST(WrapperCodecs, UnescapedTextRefusesEscapesInJsonText) {
  struct Row {
    const char* json;
    const char* want;
  };
  const Row rows[] = {
      {R"({"port":1,"pair":"a.b"})", R"({"port":1,"pair":"a.b"})"},
      {R"({"port":1,"pair":""})", "error: no dot at line 1 column 19"},
      {R"({"port":1,"pair":"a\u002eb"})", R"(error: invalid type: string "a.b", expected a borrowed string at line 1 column 27)"},
      {R"({"port":1,"pair":"\"."})", R"(error: invalid type: string "\".", expected a borrowed string at line 1 column 22)"},
      {R"({"port":1,"pair":7})", "error: invalid type: integer `7`, expected a borrowed string at line 1 column 18"},
      {R"({"port":1,"pair":)", "error: EOF while parsing a value at line 1 column 17"},
      {R"({"port":1,"pair":"a.b)", "error: EOF while parsing a string at line 1 column 21"},
  };
  for (const auto& r : rows) EXPECT_EQ(shown(qnl_wire::from_json<wrap::Holder>(r.json)), r.want) << r.json;
  // A buffered value holds the decoded text only: it is read as it is.
  EXPECT_EQ(shown(qnl_wire::from_content<wrap::Pair>(Content(std::string("x.y")))), R"("x.y")");
}

}  // namespace
