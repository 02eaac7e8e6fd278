// What a URL value of the command line is: an absolute URL by the WHATWG rules, any scheme. The
// value is the URL's serialisation; a refusal carries the URL parser's reason.

#include <qnl_net/url.hpp>

#include "cli/values.hpp"

namespace cli {

std::expected<std::string, std::string> parse_absolute_url(std::string_view text) {
  auto url = qnl_net::Url::parse(text);
  if (!url) return std::unexpected(qnl_net::to_string(url.error()));
  return url->href();
}

}  // namespace cli
