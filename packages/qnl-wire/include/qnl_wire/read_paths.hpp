#pragma once
// One JSON text read as T over each reading path, for tables of reading cases:
//
//   EXPECT_EQ(qnl_wire::read_outcome<CodeSignature>(R"({"status":"valid"})", ReadPath::Stream),
//             "missing field `verified_at` at line 1 column 18");
//
// Stream reads the text itself (errors carry their position); Consume and Inspect first parse it into a buffered value and read from that (no position).

#include <string>
#include <string_view>

#include "qnl_wire/record.hpp"

namespace qnl_wire {

// The three reading paths (ReadPath, de.hpp): the text itself, a buffered value taken apart, a
// buffered value left as it is.
inline constexpr ReadPath kReadPaths[] = {ReadPath::Stream, ReadPath::Consume, ReadPath::Inspect};

// The value read over path `p`, or its failure.
template <class T>
Result<T> read_over(std::string_view json, ReadPath p) {
  if (p == ReadPath::Stream) return from_json<T>(json);
  auto c = parse_content(json);
  if (!c) return fail(std::move(c.error()));
  if (p == ReadPath::Consume) return from_content<T>(std::move(*c));
  return from_content_ref<T>(*c);
}

// "ok", or the error text of the failed read.
template <class T>
std::string read_outcome(std::string_view json, ReadPath p) {
  auto r = read_over<T>(json, p);
  return r ? std::string("ok") : r.error().text();
}

// A buffered value (one that no JSON text gives, such as a map with integer keys) read as T over
// the consuming and the inspecting path: "ok <compact JSON of the value read>" or the error text,
// with " | inspecting: <outcome>" added where the two paths differ.
template <class T>
std::string buffered_outcome(const Content& c) {
  auto show = [](const Result<T>& r) { return r ? "ok " + to_json(*r) : r.error().text(); };
  const std::string consumed = show(from_content<T>(Content(c)));
  const std::string inspected = show(from_content_ref<T>(c));
  return consumed == inspected ? consumed : consumed + " | inspecting: " + inspected;
}

// One reading case over the three paths: the stream outcome (with its position) and the
// buffered outcome (`inspect` only where the inspecting path differs from the consuming one).
struct ReadCase {
  std::string json;
  std::string stream;
  std::string buffered;
  const char* inspect = nullptr;
};

// The cases whose outcome over a path differs from the table: one line per difference, empty
// when every case holds.
template <class T>
std::string read_mismatches(std::initializer_list<ReadCase> cases) {
  std::string out;
  for (const auto& c : cases) {
    const std::string expected[] = {c.stream, c.buffered, c.inspect ? std::string(c.inspect) : c.buffered};
    const char* names[] = {"stream", "buffered", "inspect"};
    for (int i = 0; i < 3; ++i) {
      auto got = read_outcome<T>(c.json, kReadPaths[i]);
      if (got != expected[i]) out += std::string(names[i]) + " " + c.json + "\n  got:  " + got + "\n  want: " + expected[i] + "\n";
    }
  }
  return out;
}

}  // namespace qnl_wire
