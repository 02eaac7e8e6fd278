// The four result pages and the redirect script.

#include "auth_flow/pages.hpp"

#include <array>
#include <cstddef>

namespace auth_flow {
namespace {

// The pages are written below with LF line ends, as lists of pieces, and compiled into CR LF
// texts.
template <std::size_t K>
consteval std::size_t crlf_size(const std::array<std::string_view, K>& parts) {
  std::size_t n = 0;
  for (auto part : parts) {
    n += part.size();
    for (char c : part) n += c == '\n' ? 1 : 0;
  }
  return n;
}

template <std::size_t N>
struct CrlfText {
  std::array<char, N> chars{};
  constexpr std::string_view view() const { return {chars.data(), N}; }
};

template <std::size_t N, std::size_t K>
consteval CrlfText<N> to_crlf(const std::array<std::string_view, K>& parts) {
  CrlfText<N> out;
  std::size_t i = 0;
  for (auto part : parts) {
    for (char c : part) {
      if (c == '\n') out.chars[i++] = '\r';
      out.chars[i++] = c;
    }
  }
  return out;
}

constexpr std::string_view kWordmark =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 399 49" fill="#222326" role="img" aria-label="Quennel">
          <path d="M24.5 0C38 0 49 11 49 24.5S38 49 24.5 49 0 38 0 24.5 11 0 24.5 0Zm0 9C16 9 9 16 9 24.5S16 40 24.5 40 40 33 40 24.5 33 9 24.5 9Zm9 24 10 10-5 5-10-10Z"/>
          <path d="M62 1h9v30c0 6 3 9 8 9s8-3 8-9V1h9v30c0 11-6 18-17 18S62 42 62 31Z"/>
          <path d="M110 1h30v8h-21v12h19v8h-19v12h21v7h-30Z"/>
          <path d="M154 1h9l20 32V1h9v47h-9l-20-32v32h-9Z"/>
          <path d="M206 1h9l20 32V1h9v47h-9l-20-32v32h-9Z"/>
          <path d="M258 1h30v8h-21v12h19v8h-19v12h21v7h-30Z"/>
          <path d="M302 1h9v39h21v8h-30Z"/>
          <path d="M346 1h9v47h-9Zm18 0h9v47h-9Zm18 0h9v47h-9Z"/>
        </svg>)";

constexpr std::string_view kHeadStart = R"(<!DOCTYPE html>
<html lang="en">
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <title>)";

constexpr std::string_view kTitleEnd = "</title>\n";

// The style of the success and failure pages up to the paragraph rule.
constexpr std::string_view kMainStyle = R"(    <style>
        * {
            margin: 0;
            padding: 0;
            box-sizing: border-box;
        }
        body {
            font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", "Roboto", "Helvetica Neue", Arial, sans-serif;
            background: #fafafa;
            color: #333;
            display: flex;
            align-items: center;
            justify-content: center;
            min-height: 100vh;
            text-align: center;
            padding: 20px;
        }
        .container {
            max-width: 600px;
        }
        .logo {
            margin-bottom: 48px;
        }
        .logo svg {
            width: 250px;
            height: auto;
        }
        h1 {
            font-size: 32px;
            font-weight: 400;
            color: #1a1a1a;
            margin-bottom: 16px;
            letter-spacing: -0.01em;
        }
)";

constexpr std::string_view kPlainParagraph = R"(        p {
            font-size: 16px;
            color: #666;
            line-height: 1.6;
        }
)";

constexpr std::string_view kFailureParagraphAndDetails = R"(        p {
            font-size: 16px;
            color: #666;
            line-height: 1.6;
            margin-bottom: 12px;
        }
        .error-details {
            background: #fff3f3;
            border: 1px solid #ffcdd2;
            border-radius: 8px;
            padding: 16px;
            margin: 24px 0;
            color: #c62828;
            font-size: 14px;
        }
)";

constexpr std::string_view kStyleEnd = "    </style>\n</head>\n";

constexpr std::string_view kBodyLogo = R"(<body>
    <div class="container">
        <div class="logo">
        )";

constexpr std::string_view kLogoEndHeading = R"(
        </div>
        <h1>)";

constexpr std::string_view kSuccessBodyEnd = R"(</h1>
        <p>You can now close this window</p>
    </div>

{REDIRECT_SCRIPT}
</body>
</html>
)";

constexpr std::string_view kFailedBodyEnd = R"(</h1>
        <div class="error-details">{ERROR_MESSAGE}</div>
        <p>You can now close this window</p>
    </div>
</body>
</html>
)";

constexpr std::string_view kCancelledStyle = R"(    <style>
        * {
            margin: 0;
            padding: 0;
            box-sizing: border-box;
        }
        body {
            font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", "Roboto", "Helvetica Neue", Arial, sans-serif;
            background: #fafafa;
            color: #333;
            display: flex;
            align-items: center;
            justify-content: center;
            min-height: 100vh;
            text-align: center;
            padding: 20px;
        }
        .container {
            max-width: 600px;
        }
        .icon {
            margin-bottom: 32px;
            display: flex;
            align-items: center;
            justify-content: center;
        }
        .icon svg {
            width: 64px;
            height: 64px;
        }
        h1 {
            font-size: 28px;
            font-weight: 500;
            color: #1a1a1a;
            margin-bottom: 16px;
            letter-spacing: -0.01em;
        }
        p {
            font-size: 16px;
            color: #666;
            line-height: 1.6;
            margin-bottom: 32px;
        }
        .logo {
            position: fixed;
            bottom: 32px;
            left: 50%;
            transform: translateX(-50%);
        }
        .logo svg {
            width: 150px;
            height: auto;
        }
)";

constexpr std::string_view kCancelledBody = R"(<body>
    <div class="container">
        <div class="icon">
            <svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 24 24" fill="none">
                <path d="M12 3 2 20.5h20Z" stroke="#666" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>
                <path d="M12 9.5v5M12 17.5v.01" stroke="#666" stroke-width="2" stroke-linecap="round"/>
            </svg>
        </div>
        <h1>Authorization cancelled</h1>
        <p>To use Drelvin, you must authorize Quennel to connect to your device.</p>
        <p style="margin-top: 24px; font-size: 14px;">To try again, restart the enrollment from your terminal.</p>
    </div>
    <div class="logo">
        )";

constexpr std::string_view kCancelledEnd = R"(
    </div>
</body>
</html>
)";

constexpr std::array<std::string_view, 11> kEnrollmentSuccessParts = {
    kHeadStart, "Enrollment Successful", kTitleEnd, kMainStyle, kPlainParagraph, kStyleEnd,
    kBodyLogo,  kWordmark,               kLogoEndHeading, "Enrollment successful", kSuccessBodyEnd};
constexpr std::array<std::string_view, 11> kCliAuthSuccessParts = {
    kHeadStart, "Authentication Successful", kTitleEnd, kMainStyle, kPlainParagraph, kStyleEnd,
    kBodyLogo,  kWordmark,                   kLogoEndHeading, "Authentication successful", kSuccessBodyEnd};
constexpr std::array<std::string_view, 11> kCliAuthFailedParts = {
    kHeadStart, "Authentication Failed", kTitleEnd, kMainStyle, kFailureParagraphAndDetails, kStyleEnd,
    kBodyLogo,  kWordmark,               kLogoEndHeading, "Authentication failed", kFailedBodyEnd};
constexpr std::array<std::string_view, 8> kEnrollmentCancelledParts = {
    kHeadStart, "Enrollment Cancelled", kTitleEnd, kCancelledStyle, kStyleEnd, kCancelledBody, kWordmark,
    kCancelledEnd};

constexpr auto kEnrollmentSuccess = to_crlf<crlf_size(kEnrollmentSuccessParts)>(kEnrollmentSuccessParts);
constexpr auto kCliAuthSuccess = to_crlf<crlf_size(kCliAuthSuccessParts)>(kCliAuthSuccessParts);
constexpr auto kCliAuthFailed = to_crlf<crlf_size(kCliAuthFailedParts)>(kCliAuthFailedParts);
constexpr auto kEnrollmentCancelled = to_crlf<crlf_size(kEnrollmentCancelledParts)>(kEnrollmentCancelledParts);

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

const std::string_view kEnrollmentSuccessHtml = kEnrollmentSuccess.view();
const std::string_view kEnrollmentCancelledHtml = kEnrollmentCancelled.view();
const std::string_view kCliAuthSuccessHtml = kCliAuthSuccess.view();
const std::string_view kCliAuthFailedHtml = kCliAuthFailed.view();

std::optional<std::string> redirect_target(const std::optional<std::string>& final_redirect, bool getting_started) {
  if (!final_redirect) return std::nullopt;
  std::string target = *final_redirect;
  while (!target.empty() && target.back() == '/') target.pop_back();
  target += getting_started ? "/getting-started?from_cli=true" : "/dashboard";
  return target;
}

std::string script_safe_json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string redirect_script(const std::optional<std::string>& target) {
  const std::string value = target ? script_safe_json_string(*target) : std::string("null");
  std::string out = "\n    <script>\n";
  out += "        // Configuration injected - JSON-encoded for safety\n";
  out += "        const FINAL_REDIRECT_URL = " + value + ";\n";
  out += "\n";
  out += "        // Only redirect if final_redirect was provided and has a safe scheme\n";
  out += "        if (FINAL_REDIRECT_URL && /^https?:\\/\\//i.test(FINAL_REDIRECT_URL)) {\n";
  out += "            // Redirect to the tenant UI with from_cli parameter\n";
  out += "            window.location.href = FINAL_REDIRECT_URL;\n";
  out += "        }\n";
  out += "        // Otherwise the static close-this-window message stays\n";
  out += "    </script>";
  return out;
}

std::string inject_redirect_script(std::string_view page, const std::optional<std::string>& final_redirect,
                                   bool getting_started) {
  std::string out(page);
  replace_all(out, kRedirectScriptPlaceholder, redirect_script(redirect_target(final_redirect, getting_started)));
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string failed_page(std::string_view message) {
  std::string out(kCliAuthFailedHtml);
  replace_all(out, kErrorMessagePlaceholder, html_escape(message));
  return out;
}

}  // namespace auth_flow
