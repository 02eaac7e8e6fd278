#pragma once
// The structured logs of one log family for the diagnostic bundle, as newline-delimited JSON.
//
//   std::string text = cli::render_logs_as_ndjson("qv-tarnu", "1d");
//   // {"timestamp":"2025-03-07T14:05:09.123Z","level":"INFO","target":"launcher","message":"started",
//   //  "line_number":42,"thread_id":"7","fields":{"port":3334}}   (one line per record)
//
// A family is every file of the default profile's log folder whose name starts with the prefix
// and ends in ".log". The window ("6h", "1d", "30m") selects files, not records: a file last
// written within it contributes all its records, a file last written before it none. Files are
// read in ascending name order; every line that is a JSON object with one of the level words
// ERROR, WARN, INFO, DEBUG and TRACE becomes one record with exactly the seven keys above (the
// record's other keys, apart from threadName, filename, span and spans, go into "fields" in their
// order). Nothing here fails: a missing folder, an unreadable or non-UTF-8 file, a line that is
// not a record only make the result smaller.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <qnl_wire/codecs.hpp>
#include <qnl_wire/value.hpp>

namespace cli {

// The window's seconds: white space trimmed at both ends, then an unsigned decimal number (one
// optional '+') followed by 'd', 'h' or 'm'. Anything else gives six hours (21600). A product
// beyond 64 bits gives the largest value (every file).
std::uint64_t log_window_seconds(std::string_view text);

// The output record of one log line, or nothing when the line is not a JSON object with a level
// word.
std::optional<qnl_wire::JsonValue> bundle_log_record(std::string_view line);

// The family's records in `dir` as of `now`; each record compact JSON and a line feed.
std::string render_logs_as_ndjson_in(const std::filesystem::path& dir, std::string_view prefix,
                                     std::string_view window, qnl_wire::UtcTimestamp now);

// The family's records in the default profile's log folder, now.
std::string render_logs_as_ndjson(std::string_view prefix, std::string_view window);

}  // namespace cli
