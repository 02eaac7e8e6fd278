#include <gtest/gtest.h>

#include "qnl_agg_prov/error.hpp"

using namespace qnl_agg_prov;
using foundation::KeyProviderError;

namespace {

TEST(AggregateProviderError, EveryVariantDisplaysItsText) {
  using E = AggregateProviderError;
  using namespace std::chrono_literals;
  struct Row {
    E error;
    const char* display;
    const char* diagnostic;
  };
  const Row rows[] = {
      {E::NoProvidersAvailable{}, "no key providers available",
       "NoProvidersAvailable { tpm_error: None, ase_error: None, software_error: None }"},
      {E::NoProvidersAvailable{"no tpm", std::nullopt, "x"}, "no key providers available",
       R"(NoProvidersAvailable { tpm_error: Some("no tpm"), ase_error: None, software_error: Some("x") })"},
      {E::AllProvidersFailed{{ProviderAttempt{"tpm", 0, "busy", ProviderErrorType::Busy, 1500ms}}},
       "all providers failed to create key",
       R"(AllProvidersFailed { attempts: [ProviderAttempt { provider_name: "tpm", order: 0, error: "busy", )"
       R"(error_type: Busy, elapsed: 1.5s }] })"},
      {E::InitializationFailed{"software", qnl_error::Error("no store")}, "provider initialization failed: software",
       R"(InitializationFailed { provider: "software", source: no store })"},
      {E::SelectionError{ProviderSelectionMode::Strict, foundation::KeyLocation::Roaming,
                         KeyProviderError::unsupported_provider("ase")},
       "provider selection failed in Strict mode for location Roaming",
       R"(SelectionError { mode: Strict, location: Roaming, source: UnsupportedProvider("ase") })"},
      {E::Provider{KeyProviderError::resource_busy("tpm")}, "resource busy: tpm",
       R"(Provider(ResourceBusy("tpm")))"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(to_string(r.error), r.display);
    EXPECT_EQ(r.error.debug_string(), r.diagnostic);
  }
  // The inner errors stay reachable though the texts leave them out.
  EXPECT_EQ(rows[3].error.cause()->message(), "no store");
  EXPECT_EQ(rows[4].error.key_provider_cause()->text(), "ase");
  EXPECT_EQ(rows[0].error.cause(), nullptr);
}

}  // namespace
