// The rendering rule of diagnostic forms: names, tuples, records, lists, sets and maps in the
// one-line and expanded forms, quoting, hexadecimal integers, general errors and secrets.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "qnl_error/diag_writer.hpp"
#include "qnl_error/diagnostic.hpp"

namespace {

using qnl_error::DiagHex;
using qnl_error::diagnostic;
using qnl_error::DiagWriter;

struct VersionConflict {
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
};
void render(DiagWriter& w, const VersionConflict& v) {
  w.record("VersionConflict").field("expected", v.expected).field("actual", v.actual).finish();
}
enum class Interface { Signer };
void render(DiagWriter& w, Interface) { w.raw("Signer"); }
struct KeyNotFound {
  Interface interface;
  std::string key_id;
};
void render(DiagWriter& w, const KeyNotFound& v) {
  w.tuple("KeyNotFound").entry(v.interface).entry_with([&](DiagWriter& d) { d.tuple("KeyId").entry(v.key_id).finish(); }).finish();
}
struct Empty {};
void render(DiagWriter& w, const Empty&) { w.record("KeyMismatch").finish(); }
struct WithSecret {
  std::vector<std::uint8_t> key;
};
void render(DiagWriter& w, const WithSecret&) { w.record("Piv").field_with("management_key", [](DiagWriter& d) { d.secret(); }).finish(); }
// A type that brings its own rendering.
struct Legacy {
  std::string debug_string(bool expanded) const { return expanded ? "Legacy {\n    a: 1,\n}" : "Legacy { a: 1 }"; }
};

TEST(DiagWriter, OneLineAndExpandedForms) {
  const VersionConflict vc{3, 4};
  EXPECT_EQ(diagnostic(vc), "VersionConflict { expected: 3, actual: 4 }");
  EXPECT_EQ(diagnostic(vc, true), "VersionConflict {\n    expected: 3,\n    actual: 4,\n}");
  EXPECT_EQ(diagnostic(KeyNotFound{Interface::Signer, "k1"}), R"(KeyNotFound(Signer, KeyId("k1")))");
  EXPECT_EQ(diagnostic(KeyNotFound{Interface::Signer, "k1"}, true),
            "KeyNotFound(\n    Signer,\n    KeyId(\n        \"k1\",\n    ),\n)");
  // Forms without entries stay bare in both forms.
  for (bool expanded : {false, true}) {
    EXPECT_EQ(diagnostic(Empty{}, expanded), "KeyMismatch");
    EXPECT_EQ(diagnostic(std::vector<int>{}, expanded), "[]");
    EXPECT_EQ(diagnostic(std::set<int>{}, expanded), "{}");
    EXPECT_EQ(diagnostic(std::map<int, int>{}, expanded), "{}");
  }
  EXPECT_EQ(diagnostic(std::vector<std::uint8_t>{1, 200, 3}), "[1, 200, 3]");
  EXPECT_EQ(diagnostic(std::set<int>{2, 1}), "{1, 2}");
  EXPECT_EQ(diagnostic(std::map<std::string, int>{{"a", 1}, {"b", -2}}), R"({"a": 1, "b": -2})");
  EXPECT_EQ(diagnostic(std::map<std::string, int>{{"a", 1}}, true), "{\n    \"a\": 1,\n}");
  EXPECT_EQ(diagnostic(std::optional<std::string>{}), "None");
  EXPECT_EQ(diagnostic(std::optional<std::int64_t>{-1}), "Some(-1)");
  EXPECT_EQ(diagnostic(std::pair<int, bool>{1, true}), "(1, true)");
  {
    DiagWriter w;
    w.tuple("").entry(7u).finish();
    EXPECT_EQ(w.str(), "(7,)");
  }
  // A list of records nests its indentation.
  EXPECT_EQ(diagnostic(std::vector<VersionConflict>{{1, 2}}, true),
            "[\n    VersionConflict {\n        expected: 1,\n        actual: 2,\n    },\n]");
  // A form rendered elsewhere is indented to where it lands.
  EXPECT_EQ(diagnostic(std::optional<Legacy>{Legacy{}}), "Some(Legacy { a: 1 })");
  EXPECT_EQ(diagnostic(std::optional<Legacy>{Legacy{}}, true), "Some(\n    Legacy {\n        a: 1,\n    },\n)");
}

TEST(DiagWriter, HexadecimalIntegers) {
  const std::vector<std::int64_t> v{255, -255, 0};
  EXPECT_EQ(diagnostic(v, false, DiagHex::Lower), "[ff, -ff, 0]");
  EXPECT_EQ(diagnostic(v, false, DiagHex::Upper), "[FF, -FF, 0]");
  EXPECT_EQ(diagnostic(std::pair<std::string, std::uint32_t>{"ff", 3054}, false, DiagHex::Lower), R"(("ff", bee))");
}

TEST(DiagWriter, QuotedTextAndCharacters) {
  const struct {
    std::string_view in;
    std::string_view out;
  } rows[] = {
      {"a\"b\\c\n", R"("a\"b\\c\n")"},
      {"", R"("")"},
      {"it's", R"("it's")"},
      {std::string_view("\t\r\0", 3), R"("\t\r\0")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"h\xc3\xa9 \xe2\x82\xac", "\"h\xc3\xa9 \xe2\x82\xac\""},                   // printable non-ASCII stays
      {"\xc2\x85|\xc2\x9f", R"("\u{85}|\u{9f}")"},                             // C1 controls
      {"a\xe2\x80\xae" "b\xe2\x80\x8b" "c", R"("a\u{202e}b\u{200b}c")"},        // right-to-left override, zero width space
      {"\xe2\x80\xa8\xe2\x80\xa9\xe2\x81\xa6\xe2\x81\xa9\xef\xbb\xbf", R"("\u{2028}\u{2029}\u{2066}\u{2069}\u{feff}")"},
      {"e\xcc\x81\xc2\xa0|\xee\x80\x80", R"("e\u{301}\u{a0}|\u{e000}")"},       // combining mark, no-break space, private use
      {"\xff" "a\xc3", R"("\x{ff}a\x{c3}")"},                                    // not UTF-8
      {"\xc0\xaf\xed\xa0\x80", R"("\x{c0}\x{af}\x{ed}\x{a0}\x{80}")"},           // overlong form, surrogate
  };
  for (const auto& row : rows) EXPECT_EQ(qnl_error::debug_quoted(row.in), row.out) << row.out;
  EXPECT_EQ(qnl_error::debug_quoted_char(U'\''), R"('\'')");
  EXPECT_EQ(qnl_error::debug_quoted_char(U'"'), R"('"')");
  EXPECT_EQ(qnl_error::debug_quoted_char(U'\n'), R"('\n')");
  EXPECT_EQ(qnl_error::debug_quoted_char(U'\u202e'), R"('\u{202e}')");
  EXPECT_EQ(qnl_error::debug_quoted_char(U'\u00e9'), "'\xc3\xa9'");
}

TEST(DiagWriter, GeneralErrorsAndSecrets) {
  using qnl_error::Error;
  const Error one = Error("disk full").context("write failed");
  const Error two = Error("line a\nline b").context("middle").context("top");
  EXPECT_EQ(diagnostic(one), "write failed\n\nCaused by:\n    disk full");
  EXPECT_EQ(diagnostic(two), "top\n\nCaused by:\n    0: middle\n    1: line a\n       line b");
  EXPECT_EQ(diagnostic(Error("alone")), "alone");
  // Expanded: the context chain as records; the context text is written as it is.
  EXPECT_EQ(diagnostic(Error("root \"x\"").context("ctx"), true),
            "Error {\n    context: \"ctx\",\n    source: \"root \\\"x\\\"\",\n}");
  EXPECT_EQ(diagnostic(Error("alone"), true), "\"alone\"");
  // Inside a one-line form the error keeps its own lines.
  DiagWriter w;
  w.tuple("Internal").entry(one).finish();
  EXPECT_EQ(w.str(), "Internal(write failed\n\nCaused by:\n    disk full)");

  const WithSecret s{{0xde, 0xad, 0xbe, 0xef}};
  for (bool expanded : {false, true}) {
    for (DiagHex hex : {DiagHex::None, DiagHex::Lower, DiagHex::Upper}) {
      const std::string out = diagnostic(s, expanded, hex);
      EXPECT_NE(out.find("***SECRET***"), std::string::npos);
      for (std::string_view leak : {"222", "173", "190", "239", "de", "ad", "be", "ef", "DE", "EF"}) {
        EXPECT_EQ(out.find(leak), std::string::npos) << out;
      }
    }
  }
}

TEST(DiagWriter, StringBuildersShareTheRule) {
  // The string-composing helpers lay out exactly as the writer does.
  EXPECT_EQ(qnl_error::diag_record(true, "VersionConflict", {{"expected", "3"}, {"actual", "4"}}),
            diagnostic(VersionConflict{3, 4}, true));
  EXPECT_EQ(qnl_error::diag_tuple(false, "KeyNotFound", {"Signer", qnl_error::diag_tuple(false, "KeyId", {"\"k1\""})}),
            diagnostic(KeyNotFound{Interface::Signer, "k1"}));
  EXPECT_EQ(qnl_error::diag_tuple(true, "KeyNotFound", {"Signer", qnl_error::diag_tuple(true, "KeyId", {"\"k1\""})}),
            diagnostic(KeyNotFound{Interface::Signer, "k1"}, true));
}

}  // namespace
