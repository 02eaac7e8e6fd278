// The one-line diagnostic form of the key provider's error: a variant and its payload in
// parentheses, texts quoted and escaped, the extension failure as a record.
#include <gtest/gtest.h>

#include "foundation/key_provider_error.hpp"

using foundation::KeyProviderError;

namespace {

TEST(KeyProviderErrorForm, PayloadsAndEscapes) {
  const std::pair<KeyProviderError, const char*> rows[] = {
      {KeyProviderError::resource_busy("tpm"), R"(ResourceBusy("tpm"))"},
      {KeyProviderError::signing_failure("a\\b\n"), R"(SigningFailure("a\\b\n"))"},
      {KeyProviderError::extension_failure("com.x", "said \"no\""),
       R"(ExtensionFailure { id: "com.x", error: "said \"no\"" })"},
      {KeyProviderError::unsupported_key_type(foundation::KeyType::EccP256), "UnsupportedKeyType(EccP256)"},
  };
  for (const auto& [e, form] : rows) EXPECT_EQ(e.debug_string(), form);
}

}  // namespace
