#pragma once
// Turning a request into a handler's inputs, and the fixed answers when that fails:
//
//   query record   400 "Failed to deserialize query string: <failure>"
//   JSON body      415 "Expected request with `Content-Type: application/json`"
//                  400 "Failed to parse the request body as JSON: <failure>"
//                  422 "Failed to deserialize the JSON body into the target type: <failure>"
//   body limit     413 "Failed to buffer the request body: length limit exceeded"
//   extension      500 "Missing request extension: <failure>"
//   path parameter 500 "No paths parameters found for matched route"
//                  400 "Invalid URL: Invalid UTF-8 in `<name>`"
//
// Every rejection is a plain-text answer ("text/plain; charset=utf-8"); the connection stays
// usable. Each extractor returns the value or the finished answer:
//
//   auto q = qnl_net::read_query(req.query, kRuntimeLogQuery);
//   if (!q) co_return std::move(q.error());

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qnl_net/http_types.hpp"
#include "qnl_wire/value.hpp"

namespace qnl_net {

// ---- rejections ----
Response query_rejection(std::string_view failure);
Response unsupported_json_content_type();
Response json_syntax_rejection(std::string_view failure);
Response json_data_rejection(std::string_view failure);
Response body_buffer_rejection(std::string_view failure);  // 400
Response body_too_large();                                 // 413
Response missing_extension(std::string_view failure);
Response missing_path_params();
Response invalid_path_param(std::string_view failure);

// ---- query records ----
enum class QueryKind : std::uint8_t { Text, U64 };
struct QueryField {
  std::string_view name;
  QueryKind kind = QueryKind::Text;
  bool required = true;
};

// The fields of one query record after reading; absent optional fields have no value.
class QueryValues {
 public:
  std::optional<std::string> text(std::string_view name) const;
  std::optional<std::uint64_t> u64(std::string_view name) const;

 private:
  friend std::expected<QueryValues, Response> read_query(const std::optional<std::string>&,
                                                         std::span<const QueryField>);
  struct Slot {
    std::string_view name;
    std::optional<std::string> text;
    std::optional<std::uint64_t> number;
  };
  std::vector<Slot> slots_;
};

// Reads the query string (form encoding: '&' between pairs, '=' inside, percent-escapes, '+' as a
// space) into the record described by `fields`. Keys are matched exactly; unknown keys are
// skipped; a known key given twice fails with "duplicate field `k`"; a required field never set
// fails with "missing field `k`". Numbers: an optional '+', then decimal digits fitting 64 bits.
std::expected<QueryValues, Response> read_query(const std::optional<std::string>& query,
                                                std::span<const QueryField> fields);

// The unsigned integer rule of query records ("cannot parse integer from empty string",
// "invalid digit found in string", "number too large to fit in target type").
std::expected<std::uint64_t, std::string_view> parse_u64_text(std::string_view text);

// ---- JSON bodies ----
// True for application/json, application/<x>+json, with or without parameters.
bool is_json_content_type(const Headers& headers);
// The body as one JSON value: 415 for another content type, 400 for malformed JSON.
std::expected<qnl_wire::JsonValue, Response> json_body(const Request& req);

// ---- JSON answers ----
// `written` is the compact JSON text of the answer, or the writer's failure (then 500, plain text).
Response json_answer(std::uint16_t status, std::expected<std::string, std::string> written);
Response json_value_answer(std::uint16_t status, const qnl_wire::JsonValue& value);

// ---- values set by middleware ----
template <class T>
std::expected<T, Response> require_extension(const Request& req, std::string_view type_name) {
  if (const T* v = req.extension<T>()) return *v;
  std::string failure = "extension of type `";
  failure += type_name;
  failure += "` was not found";
  return std::unexpected(missing_extension(failure));
}

// ---- path parameters ----
// The named parameter of the matched route, percent-decoded and checked as UTF-8.
std::expected<std::string, Response> path_param(const Request& req, std::string_view name);

// ---- streaming choice of the provider routes ----
// True when the body is an object whose "stream" is the boolean true, or else when the first
// `accept` header (tab and visible ASCII only) contains "text/event-stream" in any letter case.
bool wants_event_stream(const Headers& headers, const qnl_wire::JsonValue& body);

// True when `s` is well-formed UTF-8.
bool is_utf8(std::string_view s);

}  // namespace qnl_net
