#pragma once
// The result pages the browser sees at the end of a sign-in or enrollment, and the script that
// sends it on to the tenant UI.
//
//   std::string page = auth_flow::inject_redirect_script(auth_flow::kCliAuthSuccessHtml,
//                                                        "https://ui.example/", false);
//   // ... <script> const FINAL_REDIRECT_URL = "https://ui.example/dashboard"; ... </script>
//
// The pages are complete documents with CR LF line ends that load nothing from elsewhere; the
// wordmark and the warning sign are inline SVG.

#include <optional>
#include <string>
#include <string_view>

namespace auth_flow {

// Placeholders, replaced by plain substitution.
inline constexpr std::string_view kRedirectScriptPlaceholder = "{REDIRECT_SCRIPT}";
inline constexpr std::string_view kErrorMessagePlaceholder = "{ERROR_MESSAGE}";

extern const std::string_view kEnrollmentSuccessHtml;    // holds {REDIRECT_SCRIPT}
extern const std::string_view kEnrollmentCancelledHtml;  // no placeholder
extern const std::string_view kCliAuthSuccessHtml;       // holds {REDIRECT_SCRIPT}
extern const std::string_view kCliAuthFailedHtml;        // holds {ERROR_MESSAGE}

// `final_redirect` without its trailing "/"s, then "/getting-started?from_cli=true" (new user, and
// every enrollment) or "/dashboard"; nothing when there is no target.
std::optional<std::string> redirect_target(const std::optional<std::string>& final_redirect, bool getting_started);

// A JSON string that cannot end a script element: `<`, `>` and `&` as \u003c, \u003e, \u0026.
std::string script_safe_json_string(std::string_view text);

// The script block (LF line ends) that redirects to the target when it has an http or https scheme.
std::string redirect_script(const std::optional<std::string>& target);

// `page` with every {REDIRECT_SCRIPT} replaced by the block for `final_redirect`.
std::string inject_redirect_script(std::string_view page, const std::optional<std::string>& final_redirect,
                                   bool getting_started);

// The failure page showing `message` as text (&, <, >, ", ' as character references).
std::string failed_page(std::string_view message);

// &, <, >, " and ' written as character references.
std::string html_escape(std::string_view text);

}  // namespace auth_flow
