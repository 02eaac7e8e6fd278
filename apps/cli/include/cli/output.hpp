#pragma once
// Small shapers of command-line output: UTC times, the extra fields of log records, request
// headers as printable pairs, and the column table (widths by bytes, padding by visible
// characters, cells joined by three blanks).

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <qnl_net/http_types.hpp>
#include <qnl_wire/value.hpp>

namespace cli {

// "2023-11-14 22:13:20 UTC": the moment in UTC to the second (sub-second parts never round up;
// moments before 1970 count back correctly).
std::string format_system_time_utc(std::chrono::system_clock::time_point t);

// "<message> (os error N)", the form in which system errors are shown.
std::string os_error_text(const std::error_code& ec);

// False for the ten standard members of a log record (timestamp, level, target, message,
// filename, line_number, threadId, threadName, span, spans; exact case), true for any other.
bool is_extra_log_field(std::string_view key);

// The extra members of a log record's members, copied in their order into a new object.
qnl_wire::JsonValue extra_log_members(const qnl_wire::JsonValue::Object& members);

// A text with a line feed cut before it, trailing white space (Unicode's) removed and "…"
// appended; a text without a line feed unchanged.
std::string first_line_of(std::string text);

// The extra members of a log record as (key, value text) pairs: a string as it is, any other
// value as compact JSON; without `detail`, a text with a line feed is cut by `first_line_of`.
// A record that is not an object gives nothing.
std::vector<std::pair<std::string, std::string>> log_extra_fields(const qnl_wire::JsonValue& record, bool detail);

// "key=value" per pair, dim when `color` is on.
std::vector<std::string> format_extra_fields(const std::vector<std::pair<std::string, std::string>>& fields,
                                             bool color);
// With the process's colour decision.
std::vector<std::string> format_extra_fields(const std::vector<std::pair<std::string, std::string>>& fields);

// One (lower-case name, value) pair per header value: names in the order they first appear, the
// values of one name together; a value with a byte outside tab and 0x20..0x7E reads "<non-utf8>".
std::vector<std::pair<std::string, std::string>> header_text_pairs(const qnl_net::Headers& headers);

// Column widths: start from `header` cells' byte lengths, raised by each row's cells (bytes);
// cells beyond the header's count are ignored.
std::vector<std::size_t> column_widths(const std::vector<std::string>& header,
                                       const std::vector<std::vector<std::string>>& rows);

// The cells padded to their widths (visible characters) and joined by three blanks.
std::string table_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths);
// `table_row` and a line end, written to `out`.
void print_table_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths,
                     std::FILE* out = stdout);

}  // namespace cli
