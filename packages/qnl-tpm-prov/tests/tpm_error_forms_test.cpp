// The TPM digest and HMAC errors: their messages name the kind, their diagnostic forms are records
// whose source keeps the general error's own form, in one line and expanded.
#include <gtest/gtest.h>

#include <string>

#include "qnl_tpm/digest_error_diag.hpp"
#include "qnl_tpm_prov/hmac_error_diag.hpp"

namespace {

qnl_error::Error busy() { return qnl_error::Error("TPM_RC_RETRY").context("TPM2_HMAC failed"); }

TEST(TpmErrorForms, MessagesAndDiagnosticForms) {
  using qnl_tpm::TpmDigestError;
  using qnl_tpm::TpmDigestErrorKind;
  using qnl_tpm_prov::TpmErrorKind;
  using qnl_tpm_prov::TpmHmacError;
  struct Row {
    std::string message, one_line;
  };
  const TpmHmacError unsupported{TpmErrorKind::UnsupportedConfig, qnl_error::Error("key size 72")};
  const TpmHmacError hmac_busy{TpmErrorKind::ResourceBusy, busy()};
  const TpmDigestError digest{TpmDigestErrorKind::UnsupportedDigest, qnl_error::Error("SHA3-256 \"x\"")};
  const Row rows[] = {
      {to_string(unsupported), debug_string(unsupported)},
      {to_string(hmac_busy), debug_string(hmac_busy)},
      {to_string(digest), qnl_tpm::debug_string(digest)},
  };
  EXPECT_EQ(rows[0].message, "TPM HMAC error (UnsupportedConfig): key size 72");
  EXPECT_EQ(rows[0].one_line, "TpmHmacError { kind: UnsupportedConfig, source: key size 72 }");
  EXPECT_EQ(rows[1].message, "TPM HMAC error (ResourceBusy): TPM2_HMAC failed");
  EXPECT_EQ(rows[1].one_line,
            "TpmHmacError { kind: ResourceBusy, source: TPM2_HMAC failed\n\nCaused by:\n    TPM_RC_RETRY }");
  EXPECT_EQ(rows[2].message, "TPM digest error (UnsupportedDigest): SHA3-256 \"x\"");
  EXPECT_EQ(rows[2].one_line, "TpmDigestError { kind: UnsupportedDigest, source: SHA3-256 \"x\" }");

  EXPECT_EQ(debug_string(hmac_busy, true),
            "TpmHmacError {\n"
            "    kind: ResourceBusy,\n"
            "    source: Error {\n"
            "        context: \"TPM2_HMAC failed\",\n"
            "        source: \"TPM_RC_RETRY\",\n"
            "    },\n"
            "}");
}

}  // namespace
