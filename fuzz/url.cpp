// The WHATWG URL parser, alone and against a base; a parsed URL reads back to itself.
#include <cstdlib>

#include "qnl_net/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const auto base = qnl_net::Url::parse("https://user:pw@example.com:8443/a/b/c?q=1#f");
  if (auto url = qnl_net::Url::parse(text)) {
    const std::string href = url->href();
    auto again = qnl_net::Url::parse(href);
    if (!again || again->href() != href) std::abort();
  }
  (void)qnl_net::Url::parse(text, *base);
  return 0;
}
