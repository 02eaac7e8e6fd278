// The enrollment callback's state value, page address and checks in their order.

#include <gtest/gtest.h>

#include "qv_ai_core/enrollment_callback.hpp"

namespace {

using Params = std::map<std::string, std::string>;

TEST(EnrollmentCallback, ChecksInOrder) {
  const std::string expected = "Qx3-abc_def";
  struct Row {
    Params params;
    const char* outcome;  // "ok" or the failure text
  };
  const Row rows[] = {
      {{{"state", expected}, {"identity_provider_id", "idp"}, {"redirect_uri", "http://localhost:1/x"}}, "ok"},
      {{{"state", expected}, {"identity_provider_id", ""}, {"redirect_uri", ""}}, "ok"},
      {{{"error", "access_denied"}, {"state", "wrong"}}, "OAuth authorization failed: access_denied"},
      {{{"error", ""}}, "OAuth authorization failed: "},
      {{{"identity_provider_id", "idp"}, {"redirect_uri", "r"}}, "Missing state parameter"},
      {{{"state", ""}, {"identity_provider_id", "idp"}, {"redirect_uri", "r"}}, "State parameter mismatch"},
      {{{"state", "Qx3-abc_deF"}, {"identity_provider_id", "idp"}, {"redirect_uri", "r"}}, "State parameter mismatch"},
      {{{"state", "qx3-abc_def"}, {"identity_provider_id", "idp"}, {"redirect_uri", "r"}}, "State parameter mismatch"},
      {{{"state", expected + "x"}, {"identity_provider_id", "idp"}, {"redirect_uri", "r"}}, "State parameter mismatch"},
      {{{"state", expected}, {"redirect_uri", "r"}}, "Missing identity_provider_id in callback"},
      {{{"state", expected}, {"identity_provider_id", "idp"}, {"code", "c"}}, "Missing redirect_uri in callback"},
  };
  for (const auto& r : rows) {
    auto checked = qv_ai_core::check_enrollment_callback(r.params, expected);
    EXPECT_EQ(checked ? std::string("ok") : checked.error().message(), r.outcome);
  }
}

TEST(EnrollmentCallback, StateValuesAndPageAddress) {
  const auto a = qv_ai_core::generate_oauth_state();
  const auto b = qv_ai_core::generate_oauth_state();
  EXPECT_NE(a, b);
  for (const auto& s : {a, b}) {
    EXPECT_EQ(s.size(), 43u);
    EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }

  struct Row {
    const char* page;
    const char* address;
  };
  const Row rows[] = {
      {"https://tenant.example/enroll",
       "https://tenant.example/enroll?state=s+1&redirect_uri=http%3A%2F%2Flocalhost%3A52114%2Fenroll%2Fdevice%2Fcallback"},
      {"https://tenant.example/enroll?org=a%20b#top",
       "https://tenant.example/enroll?org=a%20b&state=s+1&redirect_uri=http%3A%2F%2Flocalhost%3A52114%2Fenroll%2Fdevice%2Fcallback#top"},
  };
  for (const auto& r : rows) {
    auto page = qv_ai_core::build_enrollment_page_url(qnl_net::Url::parse(r.page).value(), "s 1",
                                                      "http://localhost:52114/enroll/device/callback");
    EXPECT_EQ(page.href(), r.address);
  }
}

}  // namespace
