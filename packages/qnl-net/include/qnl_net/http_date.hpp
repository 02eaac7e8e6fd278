#pragma once
// HTTP dates (RFC 9110 section 5.6.7): the preferred IMF-fixdate and the two obsolete forms.
//
//   parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT")    // IMF-fixdate
//   parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT")   // RFC 850 (two-digit year)
//   parse_http_date("Sun Nov  6 08:49:37 1994")         // asctime
//
// Names are case-sensitive, the weekday must be the date's, and every field must be in range;
// anything else gives nothing.

#include <optional>
#include <string>
#include <string_view>

#include "qnl_wire/codecs.hpp"

namespace qnl_net {

// `now` places the two-digit year of the RFC 850 form: the year in now's century, or the century
// before when that would be more than 50 years after now.
std::optional<qnl_wire::UtcTimestamp> parse_http_date(std::string_view text, qnl_wire::UtcTimestamp now);

// The IMF-fixdate form of `t` (years 0 to 9999).
std::string format_http_date(qnl_wire::UtcTimestamp t);

}  // namespace qnl_net
