// The quote artifact: its members as written from a quote bundle, and the reader that turns a
// stored artifact into quote evidence, with its refusals.

#include <gtest/gtest.h>
#include <tss2/tss2_mu.h>

#include "qnl_tpm/quote_artifact.hpp"
#include "qnl_wire/codecs.hpp"

namespace {

using namespace qnl_tpm;
using qv_ai_domain::SignatureFamily;
using qv_ai_domain::TpmAkAttribute;

void select(TPMS_PCR_SELECTION& e, std::uint16_t bank, std::initializer_list<std::uint32_t> pcrs) {
  e.hash = bank;
  e.sizeofSelect = 3;
  for (auto p : pcrs) e.pcrSelect[p / 8] |= static_cast<std::uint8_t>(1u << (p % 8));
}

// A bundle over sha1 PCR 0 and sha256 PCRs 0 and 7, with an RSASSA signature.
QuoteBundle sample_bundle(TPMI_ALG_SIG_SCHEME sig = TPM2_ALG_RSASSA, TpmHashAlgorithm name_alg = TpmHashAlgorithm::Sha256) {
  TPML_PCR_SELECTION sel{};
  sel.count = 2;
  select(sel.pcrSelections[0], TPM2_ALG_SHA1, {0});
  select(sel.pcrSelections[1], TPM2_ALG_SHA256, {0, 7});
  TPMS_ATTEST attest{};
  attest.magic = TPM2_GENERATED_VALUE;
  attest.type = TPM2_ST_ATTEST_QUOTE;
  attest.extraData.size = 4;
  std::memcpy(attest.extraData.buffer, "\x01\x02\x03\x04", 4);
  attest.attested.quote.pcrSelect = sel;
  attest.attested.quote.pcrDigest.size = 32;
  QuoteBundle b;
  std::size_t offset = 0;
  EXPECT_EQ(Tss2_MU_TPMS_ATTEST_Marshal(&attest, b.attestation.value.attestationData,
                                        sizeof(b.attestation.value.attestationData), &offset),
            TSS2_RC_SUCCESS);
  b.attestation.value.size = static_cast<UINT16>(offset);
  b.signature.value.sigAlg = sig;
  if (sig == TPM2_ALG_ECDSA) {
    b.signature.value.signature.ecdsa.hash = TPM2_ALG_SHA256;
    b.signature.value.signature.ecdsa.signatureR.size = 2;
    b.signature.value.signature.ecdsa.signatureS.size = 2;
  } else {
    b.signature.value.signature.rsassa.hash = TPM2_ALG_SHA256;
    b.signature.value.signature.rsassa.sig.size = 3;
    std::memcpy(b.signature.value.signature.rsassa.sig.buffer, "\xaa\xbb\xcc", 3);
  }
  b.pcr_selection = TpmPcrSelection(sel);
  b.ak_name.value.size = 3;
  std::memcpy(b.ak_name.value.name, "\x00\x0b\x7f", 3);
  b.hashing_algorithm = name_alg;
  b.ak_attributes = 0x00050072;
  return b;
}

foundation::AttestationArtifact artifact_of(std::string_view json) {
  foundation::AttestationArtifact a;
  a.kind = "tpm_quote";
  a.attestation.data.assign(json.begin(), json.end());
  return a;
}

std::string data_text(const foundation::AttestationArtifact& a) {
  return std::string(a.attestation.data.begin(), a.attestation.data.end());
}

TEST(QuoteArtifact, WrittenInMemberOrderAndReadBack) {
  const QuoteBundle bundle = sample_bundle();
  const std::uint8_t nonce[] = {9, 8, 7};
  auto artifact = quote_attestation_artifact(bundle, nonce, DigestAlgorithm::Sha256);
  EXPECT_EQ(artifact.kind, "tpm_quote");
  EXPECT_EQ(artifact.attestation.type, foundation::AttestationKind::Tpm);
  const std::string attest_b64 = qnl_wire::base64url_encode(
      std::span<const std::uint8_t>(bundle.attestation.value.attestationData, bundle.attestation.value.size));
  const std::string json = data_text(artifact);
  EXPECT_EQ(json, "{\"quote_attest\":\"" + attest_b64 +
                      "\",\"quote_signature\":\"ABQACwADqrvM\",\"quote_ak_name\":\"AAt_\",\"quote_nonce\":\"CQgH\","
                      "\"quote_bank\":\"sha256\",\"quote_pcr_selection\":[0,0,7],\"quote_ak_attributes\":327794,"
                      "\"quote_hashing_algorithm\":\"Sha256\"}");
  ASSERT_TRUE(artifact.parsed.has_value());
  EXPECT_EQ(*artifact.parsed, quote_artifact_map(bundle, nonce, DigestAlgorithm::Sha256));
  EXPECT_EQ(artifact.parsed->as_object().front().first, "quote_attest");

  auto quote = decode_quote_artifact(artifact);
  ASSERT_TRUE(quote.has_value()) << quote.error().report();
  EXPECT_EQ(quote->tpm2b_attest, *qnl_wire::base64url_decode(attest_b64));
  EXPECT_EQ(quote->tpmt_signature, (Bytes{0x00, 0x14, 0x00, 0x0b, 0x00, 0x03, 0xaa, 0xbb, 0xcc}));
  EXPECT_EQ(quote->ak_name, (Bytes{0x00, 0x0b, 0x7f}));
  ASSERT_EQ(quote->pcr_selection.size(), 2u);
  EXPECT_EQ(quote->pcr_selection[0], (qnl_posture_evidence::TpmPcrSelection{DigestAlgorithm::Sha1, {0}}));
  EXPECT_EQ(quote->pcr_selection[1], (qnl_posture_evidence::TpmPcrSelection{DigestAlgorithm::Sha256, {0, 7}}));
  EXPECT_EQ(quote->ak_attributes.signature_family, SignatureFamily::Rsa);
  EXPECT_EQ(quote->ak_attributes.digest_algorithm, DigestAlgorithm::Sha256);
  EXPECT_EQ(quote->ak_attributes.attributes,
            (std::vector<TpmAkAttribute>{TpmAkAttribute::Restricted, TpmAkAttribute::SignEncrypt,
                                         TpmAkAttribute::FixedTpm, TpmAkAttribute::FixedParent,
                                         TpmAkAttribute::SensitiveDataOrigin, TpmAkAttribute::UserWithAuth}));

  auto ecdsa = decode_quote_artifact(quote_attestation_artifact(sample_bundle(TPM2_ALG_ECDSA), nonce, DigestAlgorithm::Sha256));
  ASSERT_TRUE(ecdsa.has_value()) << ecdsa.error().report();
  EXPECT_EQ(ecdsa->ak_attributes.signature_family, SignatureFamily::Ecdsa);

  auto sm3 = quote_attestation_artifact(sample_bundle(TPM2_ALG_RSASSA, TpmHashAlgorithm::Sm3_256), nonce,
                                        DigestAlgorithm::Sha256);
  EXPECT_NE(data_text(sm3).find("\"quote_hashing_algorithm\":\"Sm3_256\""), std::string::npos);
  auto refused = decode_quote_artifact(sm3);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "unsupported hashing algorithm: 'Sm3_256'");
}

TEST(QuoteArtifact, ReaderRefusals) {
  const std::uint8_t nonce[] = {1};
  const std::string good = data_text(quote_attestation_artifact(sample_bundle(), nonce, DigestAlgorithm::Sha256));
  auto with = [&](std::string_view key, std::string_view value) {
    const std::string k = "\"" + std::string(key) + "\":";
    const auto at = good.find(k) + k.size();
    const auto end = good.find_first_of(",}", good[at] == '"' ? good.find('"', at + 1) : at);
    return good.substr(0, at) + std::string(value) + good.substr(end);
  };
  struct Case {
    std::string json;
    std::string message;
  };
  const Case cases[] = {
      {"{", "invalid JSON in TPM quote artifact: "},
      {"[]", "missing field 'quote_attest' in TPM quote artifact"},
      {with("quote_attest", "5"), "missing field 'quote_attest' in TPM quote artifact"},
      {with("quote_attest", "\"AAAA=\""), "failed to decode TPMS_ATTEST bytes: "},
      {with("quote_signature", "null"), "missing field 'quote_signature' in TPM quote artifact"},
      {with("quote_signature", "\"AB+/\""), "failed to decode TPMT_SIGNATURE bytes: "},
      {with("quote_ak_name", "\"AAt\""), "failed to decode AK name bytes: "},
      {with("quote_ak_attributes", "\"327794\""), "missing or invalid 'quote_ak_attributes' in TPM quote artifact"},
      {with("quote_ak_attributes", "-1"), "missing or invalid 'quote_ak_attributes' in TPM quote artifact"},
      {with("quote_ak_attributes", "1.5"), "missing or invalid 'quote_ak_attributes' in TPM quote artifact"},
      {with("quote_hashing_algorithm", "1"), "missing field 'quote_hashing_algorithm' in TPM quote artifact"},
      {with("quote_hashing_algorithm", "\"sha256\""), "unsupported hashing algorithm: 'sha256'"},
      {with("quote_attest", "\"AAEC\""), "failed to unmarshall TPMS_ATTEST: "},
      {with("quote_signature", "\"ABQACwAD\""), "failed to unmarshall TPMT_SIGNATURE: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = decode_quote_artifact(artifact_of(c.json));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message().substr(0, c.message.size()), c.message) << r.error().message();
  }
  // Attributes past 32 bits: the low 32 bits count.
  auto wide = decode_quote_artifact(artifact_of(with("quote_ak_attributes", "4295294066")));
  ASSERT_TRUE(wide.has_value()) << wide.error().report();
  EXPECT_EQ(wide->ak_attributes.attributes.size(), 6u);
}

TEST(QuoteArtifact, Base64url) {
  EXPECT_EQ(*decode_base64url("AAt_"), (Bytes{0x00, 0x0b, 0x7f}));
  for (const char* bad : {"AAt=", "AAt", "AB+/"}) {
    auto r = decode_base64url(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().variant(), foundation::KeyProviderError::Variant::AttestationFailure);
    EXPECT_EQ(r.error().text().rfind("b64 decode: ", 0), 0u) << r.error().text();
  }
}

}  // namespace
