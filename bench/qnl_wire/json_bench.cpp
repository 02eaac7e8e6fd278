// Parse and write speed of the qnl_wire JSON layer on a 1 MB document and on a 300-byte request
// body, beside Boost.JSON's parse of the same bytes (the speed reference).
//
// The BM_Ratio* benchmarks measure ours and Boost's in alternating rounds of the same run and
// report "ratio" = our bytes per CPU second over Boost's: the typed read of declared records should
// stay at 1.0 or more, the generic tree parse at 0.9 or more.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <string>

#include "../ratio.hpp"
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
// A model request body of the kind the local service reads.
struct Message {
  std::string role;
  std::string content;
};
struct RequestMetadata {
  std::string session;
  std::string device;
};
struct Request {
  std::string model;
  std::vector<Message> messages;
  std::uint32_t max_tokens = 0;
  double temperature = 0;
  bool stream = false;
  std::optional<RequestMetadata> metadata;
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

template <>
inline constexpr auto qnl_wire::schema<bench::Message> = qnl_wire::record<bench::Message>(
    "Message", qnl_wire::field<&bench::Message::role>("role"), qnl_wire::field<&bench::Message::content>("content"));
template <>
inline constexpr auto qnl_wire::schema<bench::RequestMetadata> = qnl_wire::record<bench::RequestMetadata>(
    "RequestMetadata", qnl_wire::field<&bench::RequestMetadata::session>("session"),
    qnl_wire::field<&bench::RequestMetadata::device>("device"));
template <>
inline constexpr auto qnl_wire::schema<bench::Request> = qnl_wire::record<bench::Request>(
    "Request", qnl_wire::field<&bench::Request::model>("model"),
    qnl_wire::field<&bench::Request::messages>("messages"),
    qnl_wire::field<&bench::Request::max_tokens>("max_tokens"),
    qnl_wire::field<&bench::Request::temperature>("temperature"),
    qnl_wire::field<&bench::Request::stream>("stream"), qnl_wire::field<&bench::Request::metadata>("metadata"));

namespace {

// About 300 bytes: one model request.
const std::string& request_body() {
  static const std::string body =
      R"({"model":"claude-sonnet-4","messages":[{"role":"system","content":"You are a careful coding )"
      R"(assistant."},{"role":"user","content":"Rename the parser's error type and update its callers.\n"}],)"
      R"("max_tokens":4096,"temperature":0.2,"stream":true,"metadata":{"session":"0f1e2d3c-4b5a-6978-)"
      R"(8796-a5b4c3d2e1f0","device":"dev-7c1f9a2e"}})";
  return body;
}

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

const std::string& sized(int which) { return which == 0 ? document() : request_body(); }

void BM_QnlWireReadRequest(benchmark::State& state) {
  const auto& body = request_body();
  for (auto _ : state) {
    auto v = qnl_wire::from_json<bench::Request>(body);
    if (!v) state.SkipWithError(v.error().text().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_QnlWireReadRequest);

void BM_QnlWireParseJsonValueRequest(benchmark::State& state) {
  const auto& body = request_body();
  for (auto _ : state) {
    auto v = qnl_wire::parse_json(body);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_QnlWireParseJsonValueRequest);

void BM_BoostJsonParseRequest(benchmark::State& state) {
  const auto& body = request_body();
  for (auto _ : state) {
    auto v = boost::json::parse(body);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_BoostJsonParseRequest);

void report_ratio(benchmark::State& state, const tarnu_bench::Rate& ours, const tarnu_bench::Rate& boost,
                  std::size_t bytes) {
  state.counters["ours_MB_per_s"] = ours.per_second() * static_cast<double>(bytes) / 1e6;
  state.counters["boost_MB_per_s"] = boost.per_second() * static_cast<double>(bytes) / 1e6;
  state.counters["ratio"] = ours.per_second() / boost.per_second();
}

// Typed read of declared records against Boost.JSON's DOM parse. Argument 0: the 1 MB document,
// 1: the 300-byte request body.
void BM_RatioTypedReadVsBoost(benchmark::State& state) {
  const auto& text = sized(static_cast<int>(state.range(0)));
  tarnu_bench::Rate ours, boost;
  for (auto _ : state) {
    auto typed = [&] {
      if (state.range(0) == 0) {
        auto v = qnl_wire::from_json<bench::Document>(text);
        benchmark::DoNotOptimize(v);
      } else {
        auto v = qnl_wire::from_json<bench::Request>(text);
        benchmark::DoNotOptimize(v);
      }
    };
    tarnu_bench::interleave(ours, boost, typed, [&] {
      auto v = boost::json::parse(text);
      benchmark::DoNotOptimize(v);
    });
  }
  report_ratio(state, ours, boost, text.size());
}
BENCHMARK(BM_RatioTypedReadVsBoost)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The generic tree (`JsonValue`) against Boost.JSON's DOM parse.
void BM_RatioTreeParseVsBoost(benchmark::State& state) {
  const auto& text = sized(static_cast<int>(state.range(0)));
  tarnu_bench::Rate ours, boost;
  for (auto _ : state) {
    tarnu_bench::interleave(
        ours, boost,
        [&] {
          auto v = qnl_wire::parse_json(text);
          benchmark::DoNotOptimize(v);
        },
        [&] {
          auto v = boost::json::parse(text);
          benchmark::DoNotOptimize(v);
        });
  }
  report_ratio(state, ours, boost, text.size());
}
BENCHMARK(BM_RatioTreeParseVsBoost)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
