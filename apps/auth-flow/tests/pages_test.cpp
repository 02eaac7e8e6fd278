// The result pages and the redirect script, the script checked by running it in Node.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "auth_flow/pages.hpp"
#include <unistd.h>

#include "qnl_wire/json_reader.hpp"

namespace auth_flow {
namespace {

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(Pages, TemplatesAreCrLfDocumentsWithTheirPlaceholders) {
  struct Case {
    std::string_view page;
    std::string_view title;
    std::string_view heading;
    std::size_t redirect_placeholders;
    std::size_t error_placeholders;
  };
  const Case cases[] = {
      {kEnrollmentSuccessHtml, "Enrollment Successful", "Enrollment successful", 1, 0},
      {kEnrollmentCancelledHtml, "Enrollment Cancelled", "Authorization cancelled", 0, 0},
      {kCliAuthSuccessHtml, "Authentication Successful", "Authentication successful", 1, 0},
      {kCliAuthFailedHtml, "Authentication Failed", "Authentication failed", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_TRUE(c.page.starts_with("<!DOCTYPE html>\r\n<html lang=\"en\">\r\n"));
    EXPECT_EQ(count(c.page, "\n"), count(c.page, "\r\n"));  // every line ends in CR LF
    EXPECT_NE(c.page.find("<title>" + std::string(c.title) + "</title>"), std::string::npos);
    EXPECT_NE(c.page.find("<h1>" + std::string(c.heading) + "</h1>"), std::string::npos);
    EXPECT_NE(c.page.find("<meta charset=\"UTF-8\">"), std::string::npos);
    EXPECT_EQ(count(c.page, "<style>"), 1u);
    EXPECT_EQ(count(c.page, "{REDIRECT_SCRIPT}"), c.redirect_placeholders);
    EXPECT_EQ(count(c.page, "{ERROR_MESSAGE}"), c.error_placeholders);
    // Nothing is loaded from elsewhere.
    EXPECT_EQ(count(c.page, "<script"), 0u);
    EXPECT_EQ(count(c.page, "src="), 0u);
    EXPECT_EQ(count(c.page, "<link"), 0u);
    EXPECT_NE(c.page.find("viewBox=\"0 0 399 49\" fill=\"#222326\""), std::string::npos);
  }
  EXPECT_NE(kCliAuthSuccessHtml.find("\r\n\r\n{REDIRECT_SCRIPT}\r\n</body>"), std::string::npos);
  EXPECT_NE(kCliAuthFailedHtml.find("<div class=\"error-details\">{ERROR_MESSAGE}</div>"), std::string::npos);
  EXPECT_NE(kEnrollmentCancelledHtml.find("To use Drelvin, you must authorize Quennel to connect to your device."),
            std::string::npos);
}

TEST(Pages, RedirectTargets) {
  struct Case {
    std::optional<std::string> final_redirect;
    bool getting_started;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {std::nullopt, false, std::nullopt},
      {std::nullopt, true, std::nullopt},
      {"https://ui.example", false, "https://ui.example/dashboard"},
      {"https://ui.example/", false, "https://ui.example/dashboard"},
      {"https://ui.example//", false, "https://ui.example/dashboard"},
      {"https://ui.example///", true, "https://ui.example/getting-started?from_cli=true"},
      {"", false, "/dashboard"},
      {"///", true, "/getting-started?from_cli=true"},
      {"https://ui.example/t/x?y=1", false, "https://ui.example/t/x?y=1/dashboard"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redirect_target(c.final_redirect, c.getting_started), c.target) << c.final_redirect.value_or("<none>");
  }
}

TEST(Pages, ScriptSafeJsonStringsReadBackAsTheSameText) {
  const std::string texts[] = {"plain", "</script><script>x()", "a&b<c>d", "quote\" back\\slash",
                               std::string("ctl\b\t\n\f\r\x01\x1f", 12), "caf\xc3\xa9 \xf0\x9f\x94\x91"};
  for (const auto& text : texts) {
    const std::string json = script_safe_json_string(text);
    EXPECT_EQ(json.find_first_of("<>&"), std::string::npos) << json;
    auto back = qnl_wire::parse_json(json);
    ASSERT_TRUE(back) << json;
    ASSERT_TRUE(back->is_string()) << json;
    EXPECT_EQ(back->as_string(), text);
  }
  EXPECT_EQ(script_safe_json_string("<a>&\x01\x7f"), R"("\u003ca\u003e\u0026\u0001)" "\x7f\"");
  EXPECT_EQ(script_safe_json_string("\b\t\n\f\r"), R"("\b\t\n\f\r")");
}

TEST(Pages, ScriptBlockHasLfLinesAndNullWithoutTarget) {
  const std::string page = inject_redirect_script(kCliAuthSuccessHtml, std::nullopt, false);
  EXPECT_EQ(count(page, "{REDIRECT_SCRIPT}"), 0u);
  const auto open = page.find("\n    <script>\n");
  ASSERT_NE(open, std::string::npos);
  const auto close = page.find("    </script>", open);
  ASSERT_NE(close, std::string::npos);
  const std::string block = page.substr(open, close - open);
  EXPECT_EQ(block.find('\r'), std::string::npos);
  EXPECT_NE(block.find("        // Configuration injected - JSON-encoded for safety\n"), std::string::npos);
  EXPECT_NE(block.find("        const FINAL_REDIRECT_URL = null;\n"), std::string::npos);
  EXPECT_NE(block.find("/^https?:\\/\\//i"), std::string::npos);
  // The template around the block keeps its CR LF.
  EXPECT_EQ(page.substr(close + 13, 9), "\r\n</body>");
}

TEST(Pages, FailurePageShowsTheMessageAsText) {
  const std::string page = failed_page("bad <b>\"x\"</b> & 'y'");
  EXPECT_NE(page.find("<div class=\"error-details\">bad &lt;b&gt;&quot;x&quot;&lt;/b&gt; &amp; &#x27;y&#x27;</div>"),
            std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
}

// ---- the script as a browser runs it ----

struct NodeVerdict {
  int scripts = -1;
  std::optional<std::string> final_redirect_url;
  std::optional<std::string> location;
};

NodeVerdict run_in_node(const std::string& page) {
  const auto dir = std::filesystem::temp_directory_path() / ("auth-flow-pages-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "page.html";
  std::ofstream(file, std::ios::binary) << page;
  const std::string command =
      "node " + std::string(TARNU_SOURCE_DIR) + "/tests/peers/page_script_check.js " + file.string();
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buf[512];
  while (pipe && std::fgets(buf, sizeof buf, pipe.get()) != nullptr) out += buf;
  pipe.reset();
  std::filesystem::remove_all(dir);
  NodeVerdict v;
  auto json = qnl_wire::parse_json(out);
  if (!json || !json->is_object()) {
    ADD_FAILURE() << "node said: " << out;
    return v;
  }
  auto text_or_null = [&](std::string_view key) -> std::optional<std::string> {
    const auto* m = json->find(key);
    if (m == nullptr || !m->is_string()) return std::nullopt;
    return m->as_string();
  };
  v.scripts = static_cast<int>(json->find("scripts")->as_u64());
  v.final_redirect_url = text_or_null("final_redirect_url");
  v.location = text_or_null("location");
  return v;
}

TEST(Pages, BrowserFollowsOnlyWebTargets) {
  struct Case {
    std::optional<std::string> final_redirect;
    bool new_user;
    std::optional<std::string> location;
  };
  const Case cases[] = {
      {"https://ui.example//", false, "https://ui.example/dashboard"},
      {"https://ui.example//", true, "https://ui.example/getting-started?from_cli=true"},
      {"HTTPS://X", false, "HTTPS://X/dashboard"},
      {"http://ui.example", false, "http://ui.example/dashboard"},
      {"javascript:alert(1)", false, std::nullopt},
      {"ftp://ui.example", false, std::nullopt},
      {"", false, std::nullopt},
      {"//", true, std::nullopt},
      {std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.final_redirect.value_or("<none>"));
    const NodeVerdict v = run_in_node(inject_redirect_script(kCliAuthSuccessHtml, c.final_redirect, c.new_user));
    EXPECT_EQ(v.scripts, 1);
    EXPECT_EQ(v.final_redirect_url, redirect_target(c.final_redirect, c.new_user));
    EXPECT_EQ(v.location, c.location);
  }
}

TEST(Pages, ClosingScriptTagStaysInsideTheString) {
  const std::string target = "https://ui.example/</script><script>x()";
  const std::string page = inject_redirect_script(kEnrollmentSuccessHtml, target, true);
  EXPECT_EQ(count(page, "<script"), 1u);
  const NodeVerdict v = run_in_node(page);
  EXPECT_EQ(v.scripts, 1);
  EXPECT_EQ(v.final_redirect_url, target + "/getting-started?from_cli=true");
  EXPECT_EQ(v.location, v.final_redirect_url);
}

}  // namespace
}  // namespace auth_flow
