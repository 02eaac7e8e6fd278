// Parse and write speed of the qnl_wire JSON layer on a 1 MB document, beside Boost.JSON's parse
// of the same document (the speed reference).
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <string>

#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/json_writer.hpp"
#include "qnl_wire/record.hpp"

namespace bench {
// The records of the benchmark document, declared with the record engine.
struct Nested {
  std::vector<std::uint64_t> a;
  qnl_wire::JsonValue b;
};
struct Entry {
  std::uint64_t id = 0;
  std::string name;
  std::string path;
  bool enabled = false;
  double score = 0;
  double delta = 0;  // "-0" in the text is a float
  std::vector<std::string> tags;
  std::string digest;
  std::optional<std::string> owner;
  Nested nested;
};
struct Document {
  std::vector<Entry> records;
};
}  // namespace bench

template <>
inline constexpr auto qnl_wire::schema<bench::Nested> = qnl_wire::record<bench::Nested>(
    "Nested", qnl_wire::field<&bench::Nested::a>("a"), qnl_wire::field<&bench::Nested::b>("b"));
template <>
inline constexpr auto qnl_wire::schema<bench::Entry> = qnl_wire::record<bench::Entry>(
    "Entry", qnl_wire::field<&bench::Entry::id>("id"), qnl_wire::field<&bench::Entry::name>("name"),
    qnl_wire::field<&bench::Entry::path>("path"), qnl_wire::field<&bench::Entry::enabled>("enabled"),
    qnl_wire::field<&bench::Entry::score>("score"), qnl_wire::field<&bench::Entry::delta>("delta"),
    qnl_wire::field<&bench::Entry::tags>("tags"), qnl_wire::field<&bench::Entry::digest>("digest"),
    qnl_wire::field<&bench::Entry::owner>("owner"), qnl_wire::field<&bench::Entry::nested>("nested"));
template <>
inline constexpr auto qnl_wire::schema<bench::Document> =
    qnl_wire::record<bench::Document>("Document", qnl_wire::field<&bench::Document::records>("records"));

namespace {

// About 1 MB of records of the kind the system exchanges: objects with strings, integers,
// floats, booleans, nulls, nested arrays and escapes.
const std::string& document() {
  static const std::string doc = [] {
    std::string s = "{\"records\":[";
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; s.size() < 1'000'000; ++i) {
      if (i) s += ',';
      s += "{\"id\":" + std::to_string(i) + ",\"name\":\"device-" + std::to_string(next() % 100000) +
           "\",\"path\":\"C:\\\\Program Files\\\\Agent\\\\bin\\\\agent.exe\",\"enabled\":" +
           ((next() & 1) ? "true" : "false") + ",\"score\":" + std::to_string((next() % 100000) / 7.0) +
           ",\"delta\":-" + std::to_string(next() % 1000) +
           ",\"tags\":[\"alpha\",\"beta\",\"\\u00e9t\\u00e9\"],\"digest\":\"" +
           std::string(43, 'A' + static_cast<char>(next() % 26)) +
           "\",\"owner\":null,\"nested\":{\"a\":[1,2,3],\"b\":{\"c\":\"line\\nbreak\"}}}";
    }
    s += "]}";
    return s;
  }();
  return doc;
}

void BM_QnlWireParseContent(benchmark::State& state) {
  const auto& doc = document();
  for (auto _ : state) {
    auto v = qnl_wire::parse_content(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_QnlWireParseContent);

void BM_QnlWireParseJsonValue(benchmark::State& state) {
  const auto& doc = document();
  for (auto _ : state) {
    auto v = qnl_wire::parse_json(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_QnlWireParseJsonValue);

void BM_QnlWireSkip(benchmark::State& state) {
  const auto& doc = document();
  for (auto _ : state) {
    qnl_wire::JsonReader r(doc);
    auto ok = r.ignore_value();
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_QnlWireSkip);

void BM_QnlWireWriteCompact(benchmark::State& state) {
  // Appends to one reused output buffer, as the writers do in service responses.
  const auto v = *qnl_wire::parse_json(document());
  std::string out;
  for (auto _ : state) {
    out.clear();
    qnl_wire::JsonWriter w(out, qnl_wire::JsonWriter::Style::Compact);
    w.value(v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_QnlWireWriteCompact);

void BM_QnlWireWritePretty(benchmark::State& state) {
  // Appends to one reused output buffer, as the writers do in service responses.
  const auto v = *qnl_wire::parse_json(document());
  std::string out;
  for (auto _ : state) {
    out.clear();
    qnl_wire::JsonWriter w(out, qnl_wire::JsonWriter::Style::Pretty);
    w.value(v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_QnlWireWritePretty);

void BM_QnlWireReadRecords(benchmark::State& state) {
  // Straight from the text into declared records (S path).
  const auto& doc = document();
  for (auto _ : state) {
    auto v = qnl_wire::from_json<bench::Document>(doc);
    if (!v) state.SkipWithError(v.error().text().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_QnlWireReadRecords);

void BM_QnlWireWriteRecords(benchmark::State& state) {
  const auto v = *qnl_wire::from_json<bench::Document>(document());
  std::string out;
  for (auto _ : state) {
    out.clear();
    qnl_wire::JsonWriter w(out);
    qnl_wire::write_json(w, v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_QnlWireWriteRecords);

void BM_BoostJsonParse(benchmark::State& state) {
  const auto& doc = document();
  for (auto _ : state) {
    auto v = boost::json::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_BoostJsonParse);

void BM_BoostJsonSerialize(benchmark::State& state) {
  const auto v = boost::json::parse(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto s = boost::json::serialize(v);
    bytes = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_BoostJsonSerialize);

}  // namespace
