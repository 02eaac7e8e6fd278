// Output shapers: UTC times, log extra fields, header pairs and the column table.

#include <gtest/gtest.h>

#include <qnl_wire/record.hpp>

#include "cli/output.hpp"

namespace cli {
namespace {

using namespace std::chrono;
using qnl_wire::JsonValue;

TEST(UtcTime, Formatting) {
  const std::vector<std::pair<system_clock::time_point, std::string>> cases = {
      {system_clock::time_point(seconds(1700000000)), "2023-11-14 22:13:20 UTC"},
      {system_clock::time_point(seconds(1700000000) + nanoseconds(999999999)), "2023-11-14 22:13:20 UTC"},
      {system_clock::time_point(seconds(0)), "1970-01-01 00:00:00 UTC"},
      {system_clock::time_point(-milliseconds(1500)), "1969-12-31 23:59:58 UTC"},
      {system_clock::time_point(-nanoseconds(1)), "1969-12-31 23:59:59 UTC"},
      {system_clock::time_point(seconds(951782400)), "2000-02-29 00:00:00 UTC"},
      {system_clock::time_point(seconds(4102444799)), "2099-12-31 23:59:59 UTC"},
      {system_clock::time_point(seconds(-2208988800)), "1900-01-01 00:00:00 UTC"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(format_system_time_utc(t), want);
}

TEST(LogFields, StandardMembers) {
  for (std::string_view k : {"timestamp", "level", "target", "message", "filename", "line_number", "threadId",
                             "threadName", "span", "spans"}) {
    EXPECT_FALSE(is_extra_log_field(k)) << k;
  }
  for (std::string_view k : {"Message", "thread_id", "line", "pid", "", "Level", "error"}) {
    EXPECT_TRUE(is_extra_log_field(k)) << k;
  }
}

JsonValue record(std::string_view json) {
  auto v = qnl_wire::from_json<JsonValue>(json);
  if (!v) throw std::runtime_error(v.error().text());
  return *v;
}

TEST(LogFields, ExtraMembersCopiedInOrder) {
  const JsonValue r = record(R"({"timestamp":"t","level":"INFO","message":"m","pid":7,"spans":[],"z":{"a":[1]},"Message":"x"})");
  const JsonValue extra = extra_log_members(r.as_object());
  EXPECT_EQ(qnl_wire::to_json_text(extra), R"({"pid":7,"z":{"a":[1]},"Message":"x"})");
  EXPECT_EQ(qnl_wire::to_json_text(extra_log_members(record(R"({"timestamp":"t","level":"I"})").as_object())), "{}");
}

TEST(LogFields, ValueTexts) {
  const JsonValue r = record(
      R"({"timestamp":"t","level":"WARN","target":"x","message":"m","n":5,"s":"a\nb","o":{"k":[true,null]},"f":1.5,"e":""})");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(log_extra_fields(r, false),
            (Pairs{{"n", "5"}, {"s", "a\u2026"}, {"o", R"({"k":[true,null]})"}, {"f", "1.5"}, {"e", ""}}));
  EXPECT_EQ(log_extra_fields(r, true),
            (Pairs{{"n", "5"}, {"s", "a\nb"}, {"o", R"({"k":[true,null]})"}, {"f", "1.5"}, {"e", ""}}));
  EXPECT_EQ(log_extra_fields(record(R"({"timestamp":"t","level":"I","target":"x","message":"m"})"), false), Pairs{});
  // A string whose JSON text holds an escaped line feed inside an object is not cut.
  EXPECT_EQ(log_extra_fields(record(R"({"o":{"k":"a\nb"}})"), false), (Pairs{{"o", R"({"k":"a\nb"})"}}));
  EXPECT_EQ(log_extra_fields(record("[1]"), false), Pairs{});

  EXPECT_EQ(format_extra_fields({{"pid", "7"}}, false), std::vector<std::string>{"pid=7"});
  EXPECT_EQ(format_extra_fields({{"pid", "7"}, {"a", "b"}}, true),
            (std::vector<std::string>{"\x1b[2mpid=7\x1b[0m", "\x1b[2ma=b\x1b[0m"}));
  EXPECT_EQ(format_extra_fields({}, true), std::vector<std::string>{});
}

TEST(HeaderPairs, NamesValuesAndBadBytes) {
  qnl_net::Headers h;
  h.add("Content-Type", "text/plain");
  h.add("X-A", "one");
  h.add("x-b", "a\tb");
  h.add("X-a", "two");
  h.add("X-Bad", "a\x7f");
  h.add("X-Utf8", "caf\xc3\xa9");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(header_text_pairs(h), (Pairs{{"content-type", "text/plain"},
                                         {"x-a", "one"},
                                         {"x-a", "two"},
                                         {"x-b", "a\tb"},
                                         {"x-bad", "<non-utf8>"},
                                         {"x-utf8", "<non-utf8>"}}));
  EXPECT_EQ(header_text_pairs({}), Pairs{});
}

const std::vector<std::string> kCredentialHeader = {"ID",    "DEVICE", "TYPE", "TENANT",     "EMAIL",
                                                    "NAME",  "ENV",    "ENROLLED AT", "DEFAULT"};

TEST(Table, WidthsAndRows) {
  EXPECT_EQ(column_widths(kCredentialHeader, {}), (std::vector<std::size_t>{2, 6, 4, 6, 5, 4, 3, 11, 7}));

  const std::vector<std::string> row = {"0a1b2c3d", "9f8e7d6c", "TPM", "Acme", "-", "Ann", "prod",
                                        "2025-01-31 14:05 UTC", "*"};
  const auto widths = column_widths(kCredentialHeader, {row});
  EXPECT_EQ(widths, (std::vector<std::size_t>{8, 8, 4, 6, 5, 4, 4, 20, 7}));
  const std::string header_line = table_row(kCredentialHeader, widths);
  const std::string row_line = table_row(row, widths);
  EXPECT_EQ(row_line, "0a1b2c3d   9f8e7d6c   TPM    Acme     -       Ann    prod   2025-01-31 14:05 UTC   *      ");
  EXPECT_EQ(header_line.size(), row_line.size());

  // Widths count bytes, padding counts characters: "Zoë" (4 bytes) alone makes NAME 4 wide and
  // is followed by one blank.
  const std::vector<std::string> zoe = {"a", "b", "c", "d", "e", "Zo\u00eb", "f", "g", ""};
  const auto w2 = column_widths(kCredentialHeader, {zoe});
  EXPECT_EQ(w2[5], 4u);
  EXPECT_NE(table_row(zoe, w2).find("Zo\u00eb    f"), std::string::npos) << table_row(zoe, w2);

  // A short row raises only its own columns; extra cells are ignored.
  const auto w3 = column_widths({"A", "B"}, {{"xyz"}, {"p", "q", "rrrrrr"}});
  EXPECT_EQ(w3, (std::vector<std::size_t>{3, 1}));
  EXPECT_EQ(table_row({"p", "q", "r"}, w3), "p     q");
}

}  // namespace
}  // namespace cli
