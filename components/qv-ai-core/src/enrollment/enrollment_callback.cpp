// The enrollment callback's state and checks.

#include "qv_ai_core/enrollment_callback.hpp"

#include <array>

#include "qnl_wire/codecs.hpp"

namespace qv_ai_core {

std::string generate_oauth_state() {
  std::array<std::uint8_t, 32> bytes{};
  qnl_wire::fill_random(bytes);
  return qnl_wire::base64url_encode(bytes);
}

qnl_net::Url build_enrollment_page_url(qnl_net::Url page, std::string_view state, std::string_view redirect_uri) {
  std::string query = page.query().value_or("");
  if (!query.empty()) query += "&";
  query += "state=" + qnl_net::form_urlencoded_encode(state);
  query += "&redirect_uri=" + qnl_net::form_urlencoded_encode(redirect_uri);
  page.set_search(query);
  return page;
}

qnl_error::Result<void> check_state_parameter(std::string_view expected, std::string_view received) {
  if (expected.size() != received.size()) return qnl_error::fail("State parameter mismatch");
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    diff |= static_cast<unsigned char>(expected[i] ^ received[i]);
  }
  // Read back through a volatile so the loop above is not cut short.
  volatile unsigned char result = diff;
  if (result != 0) return qnl_error::fail("State parameter mismatch");
  return {};
}

qnl_error::Result<void> check_enrollment_callback(const std::map<std::string, std::string>& params,
                                                  std::string_view expected_state) {
  if (auto error = params.find("error"); error != params.end()) {
    return qnl_error::fail("OAuth authorization failed: " + error->second);
  }
  auto state = params.find("state");
  if (state == params.end()) return qnl_error::fail("Missing state parameter");
  if (auto same = check_state_parameter(expected_state, state->second); !same) return same;
  if (!params.contains("identity_provider_id")) return qnl_error::fail("Missing identity_provider_id in callback");
  if (!params.contains("redirect_uri")) return qnl_error::fail("Missing redirect_uri in callback");
  return {};
}

}  // namespace qv_ai_core
