#pragma once
// Record bodies and answers through the wire engine of qnl-wire (declared records only):
//
//   auto body = qnl_net::json_record_body<PolicyRequest>(req);   // 415 / 400 / 422
//   if (!body) co_return std::move(body.error());
//   co_return qnl_net::json_record_answer(200, reply);            // 500 plain text if unwritable
//
// Kept apart from extract.hpp so that only the handlers that read records pull in the engine.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "qnl_net/extract.hpp"
#include "qnl_net/http_types.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/record.hpp"

namespace qnl_net {

// The body read as the record `T`: 415 for another content type, 400 for text that is not
// well-formed JSON, 422 for JSON that does not fit the record (missing member, wrong type).
template <class T>
std::expected<T, Response> json_record_body(const Request& req) {
  if (!is_json_content_type(req.headers)) return std::unexpected(unsupported_json_content_type());
  if (auto syntax = qnl_wire::parse_json(req.body); !syntax) {
    return std::unexpected(json_syntax_rejection(syntax.error().text()));
  }
  auto record = qnl_wire::from_json<T>(req.body);
  if (!record) return std::unexpected(json_data_rejection(record.error().text()));
  return std::move(*record);
}

// `value` as a compact JSON answer; a value the writer refuses gives 500 with its error text.
template <class T>
Response json_record_answer(std::uint16_t status, const T& value) {
  auto text = qnl_wire::encode_json(value);
  if (!text) return json_answer(status, std::unexpected(text.error().text()));
  return json_answer(status, std::move(*text));
}

}  // namespace qnl_net
