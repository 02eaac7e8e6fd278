#pragma once
// The protection of the enrollment's browser step: a random state value sent with the browser to
// the enrollment page, and the checks of the callback the browser comes back with.
//
//   auto state = qv_ai_core::generate_oauth_state();
//   auto page = qv_ai_core::build_enrollment_page_url(enroll_page, state, server.redirect_uri());
//   ... open the page, wait for the callback's query parameters ...
//   if (auto ok = qv_ai_core::check_enrollment_callback(params, state); !ok) return ok.error();

#include <map>
#include <string>
#include <string_view>

#include "qnl_error/error.hpp"
#include "qnl_net/url.hpp"

namespace qv_ai_core {

// 32 random bytes in base64url without padding: 43 characters.
std::string generate_oauth_state();

// The page address with "state" and "redirect_uri" appended to its query, form-encoded.
qnl_net::Url build_enrollment_page_url(qnl_net::Url page, std::string_view state, std::string_view redirect_uri);

// The callback's checks, in order: "error" present -> "OAuth authorization failed: <error>";
// no "state" -> "Missing state parameter"; a different state -> "State parameter mismatch"; no
// "identity_provider_id" -> "Missing identity_provider_id in callback"; no "redirect_uri" ->
// "Missing redirect_uri in callback". Empty values pass the presence checks.
qnl_error::Result<void> check_enrollment_callback(const std::map<std::string, std::string>& params,
                                                  std::string_view expected_state);

// "State parameter mismatch" unless the texts are equal; the time taken depends on the length
// alone, not on where the texts differ.
qnl_error::Result<void> check_state_parameter(std::string_view expected, std::string_view received);

}  // namespace qv_ai_core
