#include <gtest/gtest.h>

#include "qnl_agg_prov/attempt.hpp"

using namespace qnl_agg_prov;
using foundation::KeyProviderError;
using namespace std::chrono_literals;

namespace {

TEST(ProviderAttempt, ErrorsAreClassified) {
  using V = KeyProviderError::Variant;
  const std::pair<V, ProviderErrorType> rows[] = {
      {V::Internal, ProviderErrorType::Internal},
      {V::KeyNotFound, ProviderErrorType::Internal},
      {V::UnsupportedKeyType, ProviderErrorType::Unsupported},
      {V::UnsupportedUsagePolicy, ProviderErrorType::Unsupported},
      {V::UnsupportedProvider, ProviderErrorType::Unsupported},
      {V::UnsupportedExtension, ProviderErrorType::Unsupported},
      {V::PolicyViolation, ProviderErrorType::PolicyViolation},
      {V::ResourceBusy, ProviderErrorType::Busy},
      {V::InvalidArgument, ProviderErrorType::InvalidArgument},
      {V::AttestationFailure, ProviderErrorType::Internal},
      {V::ExtensionFailure, ProviderErrorType::Internal},
      {V::SigningFailure, ProviderErrorType::Internal},
  };
  for (auto [variant, type] : rows) EXPECT_EQ(classify(variant), type) << debug_name(variant);
  EXPECT_EQ(classify(KeyProviderError::resource_busy("tpm")), ProviderErrorType::Busy);
}

TEST(ProviderAttempt, TraceBecomesOneAttemptPerCandidate) {
  auto busy = KeyProviderError::resource_busy("tpm \"0\"");
  std::vector<ProviderTrace> trace = {
      {"tpm", foundation::KeyLocation::Platform, to_string(busy), classify(busy), 1500us, 0},
      {"software", foundation::KeyLocation::Software, std::nullopt, std::nullopt, std::nullopt, 1},
  };
  auto attempts = attempts_from(trace);
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].order, 0u);
  EXPECT_EQ(attempts[0].error_type, ProviderErrorType::Busy);
  EXPECT_EQ(attempts[1].order, 1u);
  // The skipped candidate.
  EXPECT_EQ(attempts[1].error, "not attempted");
  EXPECT_EQ(attempts[1].error_type, ProviderErrorType::Internal);
  EXPECT_EQ(attempts[1].elapsed, 0ns);
  // The short texts keep the quote as it is; the debug text escapes it.
  EXPECT_EQ(joined_short_texts(attempts), "tpm: resource busy: tpm \"0\"; software: not attempted");
  EXPECT_EQ(attempts[0].debug_string(),
            R"(ProviderAttempt { provider_name: "tpm", order: 0, error: "resource busy: tpm \"0\"", )"
            R"(error_type: Busy, elapsed: 1.5ms })");
  EXPECT_EQ(attempts[1].debug_string(true),
            "ProviderAttempt {\n"
            "    provider_name: \"software\",\n"
            "    order: 1,\n"
            "    error: \"not attempted\",\n"
            "    error_type: Internal,\n"
            "    elapsed: 0ns,\n"
            "}");
  for (auto [d, text] : {std::pair{std::chrono::nanoseconds(2s), "2s"}, std::pair{std::chrono::nanoseconds(999ns), "999ns"}}) {
    ProviderAttempt a{"p", 0, "e", ProviderErrorType::Internal, d};
    EXPECT_NE(a.debug_string().find(std::string("elapsed: ") + text + " }"), std::string::npos) << text;
  }
}

}  // namespace
