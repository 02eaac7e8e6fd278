#include "qnl_tpm/error.hpp"

#include <gtest/gtest.h>

namespace {

using qnl_tpm::TpmErrorClass;

TEST(TssErrorText, NamesLayerCodeSubjectAndMeaning) {
  struct Case {
    std::uint32_t rc;
    std::string text;
  };
  const Case cases[] = {
      {0x00000922, "tpm: TPM_RC_RETRY (0x00000922): The TPM was not able to start the command"},
      {0x00000903, "tpm: TPM_RC_SESSION_MEMORY (0x00000903): Out of memory for session contexts"},
      {0x000001c7, "tpm: TPM_RC_KEY_SIZE (0x000001c7), parameter 1: Key size is not supported"},
      {0x000a000a, "tcti: TSS2_BASE_RC_IO_ERROR (0x000a000a): IO failure"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qnl_tpm::to_string(qnl_tpm::TssError{c.rc}), c.text);
  }
  // Handles and sessions of format-one codes, and the NV rate limit.
  EXPECT_NE(qnl_tpm::tss_error(0x0000018b).message().find("TPM_RC_HANDLE (0x0000018b), handle 1"), std::string::npos);
  EXPECT_NE(qnl_tpm::tss_error(0x0000098e).message().find("TPM_RC_AUTH_FAIL (0x0000098e), session 1"),
            std::string::npos);
  EXPECT_NE(qnl_tpm::tss_error(0x00000920).message().find("TPM_RC_NV_RATE"), std::string::npos);
  // A code without a name still gives its number.
  EXPECT_NE(qnl_tpm::tss_error(0x0000090d).message().find("0x0000090d"), std::string::npos);
}

TEST(TssErrorText, ErrorKeepsTheReturnCode) {
  auto e = qnl_tpm::tss_error(0x00000922).context("drawing random bytes");
  EXPECT_EQ(qnl_tpm::tss_rc(e), 0x00000922u);
  EXPECT_FALSE(qnl_tpm::tss_rc(qnl_error::Error("plain")).has_value());
}

TEST(Classifiers, SortRenderedStackFailures) {
  using qnl_tpm::classify_tpm_cipher_error;
  using qnl_tpm::classify_tpm_error;
  auto key_size = qnl_tpm::tss_error(0x000001c7);
  EXPECT_EQ(classify_tpm_cipher_error(key_size), TpmErrorClass::Unsupported);
  EXPECT_EQ(classify_tpm_error(key_size), TpmErrorClass::Unsupported);  // "parameter" and "not supported"
  EXPECT_EQ(classify_tpm_error(qnl_tpm::tss_error(0x00000922)), TpmErrorClass::Transient);
  EXPECT_EQ(classify_tpm_cipher_error(qnl_tpm::tss_error(0x00000920)), TpmErrorClass::Transient);
  // TPM_RC_SIZE on a parameter: "parameter" and "wrong size".
  EXPECT_EQ(classify_tpm_error(qnl_tpm::tss_error(0x000001d5)), TpmErrorClass::Unsupported);
  EXPECT_TRUE(qnl_tpm::is_session_memory_error(qnl_tpm::tss_error(0x00000903)));
  EXPECT_FALSE(qnl_tpm::is_session_memory_error(qnl_tpm::tss_error(0x00000922)));
}

TEST(Classifiers, TextRules) {
  using qnl_tpm::classify_tpm_cipher_error;
  using qnl_tpm::classify_tpm_error;
  EXPECT_EQ(classify_tpm_error("Parameter provided is of the wrong size"), TpmErrorClass::Unsupported);
  EXPECT_EQ(classify_tpm_cipher_error("Parameter provided is of the wrong size"), TpmErrorClass::Other);
  EXPECT_EQ(classify_tpm_error("Parameter 1 not supported"), TpmErrorClass::Other);  // capital P
  EXPECT_EQ(classify_tpm_cipher_error("unsupported key size"), TpmErrorClass::Unsupported);
  EXPECT_EQ(classify_tpm_error("something else"), TpmErrorClass::Other);
  // Only the outermost message counts.
  auto wrapped = qnl_tpm::tss_error(0x00000922).context("outer");
  EXPECT_EQ(classify_tpm_error(wrapped), TpmErrorClass::Other);
  EXPECT_TRUE(qnl_tpm::is_session_memory_error(qnl_error::Error("out of memory for session contexts")));
}

}  // namespace
