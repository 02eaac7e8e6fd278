// Renderings of worker responses, records and requests, and the persistent slot table.

#include <gtest/gtest.h>

#include "qnl_tpm/command.hpp"
#include "qnl_tpm/diagnostic.hpp"
#include "qnl_tpm/info.hpp"
#include "qnl_tpm/response.hpp"

namespace {

using namespace qnl_tpm;

TEST(ResponseRendering, Shapes) {
  EXPECT_EQ(render(TpmWorkerResponse{resp::Flushed{}}), "Flushed");
  EXPECT_EQ(render(TpmWorkerResponse{resp::Verified{}}), "Verified");
  EXPECT_EQ(render(TpmWorkerResponse{resp::PolicySecretExecuted{}}), "PolicySecretExecuted");
  EXPECT_EQ(render(TpmWorkerResponse{resp::RandomBytes{{1, 2, 3}}}), "RandomBytes([1, 2, 3])");
  EXPECT_EQ(render(TpmWorkerResponse{resp::RandomBytes{}}), "RandomBytes([])");
  EXPECT_EQ(render(TpmWorkerResponse{resp::PcrRead{0, {}}}), "PcrRead { update_counter: 0, values: [] }");
  EXPECT_EQ(render(TpmWorkerResponse{resp::PcrRead{12, {PcrValue{0, {1, 2}}}}}),
            "PcrRead { update_counter: 12, values: [PcrValue { index: 0, digest: [1, 2] }] }");
  EXPECT_EQ(render(TpmWorkerResponse{resp::SrkSlotConflict{KeyHandle{7}, ""}}),
            "SrkSlotConflict { handle: KeyHandle { value: 7 }, description: \"\" }");
  EXPECT_EQ(render(TpmWorkerResponse{resp::PersistentHandles{{0x81000001}}}), "PersistentHandles([2164260865])");
  EXPECT_EQ(render(TpmWorkerResponse{resp::PersistentHandles{}}), "PersistentHandles([])");
  EXPECT_EQ(render(TpmWorkerResponse{resp::ObjectLoaded{KeyHandle{0x4000ff}}}),
            "ObjectLoaded(KeyHandle { value: 4194559 })");
  EXPECT_EQ(render(TpmWorkerResponse{resp::EkPolicyDigestComputed{{9}}}), "EkPolicyDigestComputed { digest: [9] }");
  EXPECT_EQ(render(TpmWorkerResponse{resp::SupportedDigestAlgorithms{{DigestAlgorithm::Sha256}}}),
            "SupportedDigestAlgorithms({Sha256})");
  EXPECT_EQ(render(TpmWorkerResponse{resp::SupportedEccCurves{{EccCurve{3}, EccCurve{0x20}}}}),
            "SupportedEccCurves({NistP256, Sm2P256})");
  EXPECT_EQ(render(TpmWorkerResponse{resp::PersistentNotFound{qnl_error::Error("Persistent handle not found: x")}}),
            "PersistentNotFound(Persistent handle not found: x)");
}

TEST(ResponseRendering, SecretsNeverShow) {
  auto r = render(TpmWorkerResponse{resp::PolicySignedSessionStarted{
      5, SecretBytes(std::string_view("nonce")), SecretBytes(std::string_view("digest"))}});
  EXPECT_EQ(r, "PolicySignedSessionStarted { id: 5, nonce_tpm: ***SECRET***, policy_digest: ***SECRET*** }");
  TpmObjectBlob blob{SecretBytes(std::string_view("private")), {}};
  auto s = render(TpmWorkerResponse{resp::Sealed{std::move(blob)}});
  EXPECT_EQ(s.rfind("Sealed(TpmObjectBlob { out_private: ***SECRET***, out_public: Public { ", 0), 0u) << s;
}

TEST(ResponseRendering, UnexpectedResponseText) {
  auto e = unexpected_response("Unexpected worker response for FlushObject: ", resp::Verified{});
  EXPECT_EQ(e.message(), "Unexpected worker response for FlushObject: Verified");
}

TEST(ResponseRendering, ExpandedAndHexForms) {
  EXPECT_EQ(diagnostic(TpmWorkerResponse{resp::PcrRead{12, {PcrValue{0, {1, 255}}}}}, true),
            "PcrRead {\n"
            "    update_counter: 12,\n"
            "    values: [\n"
            "        PcrValue {\n"
            "            index: 0,\n"
            "            digest: [\n"
            "                1,\n"
            "                255,\n"
            "            ],\n"
            "        },\n"
            "    ],\n"
            "}");
  EXPECT_EQ(diagnostic(TpmWorkerResponse{resp::Flushed{}}, true), "Flushed");
  EXPECT_EQ(diagnostic(TpmWorkerResponse{resp::RandomBytes{{4, 17, 255}}}, false, DiagHex::Lower),
            "RandomBytes([4, 11, ff])");
  TpmManufacturer unknown{0x41424344};
  EXPECT_EQ(diagnostic(unknown, false, DiagHex::Upper), "Unknown(41424344)");
}

TEST(ResponseRendering, GeneralErrorForms) {
  auto e = qnl_error::Error("no object at 0x81000001").context("Persistent handle not found");
  TpmWorkerResponse r{resp::PersistentNotFound{e}};
  EXPECT_EQ(render(r), "PersistentNotFound(Persistent handle not found\n\nCaused by:\n    no object at 0x81000001)");
  EXPECT_EQ(diagnostic(r, true),
            "PersistentNotFound(\n"
            "    Error {\n"
            "        context: \"Persistent handle not found\",\n"
            "        source: \"no object at 0x81000001\",\n"
            "    },\n"
            ")");
}

TEST(TextRendering, QuotedTextEscapes) {
  EXPECT_EQ(diagnostic(std::string("a\"b\\c\n")), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(diagnostic(std::string("")), "\"\"");
  EXPECT_EQ(diagnostic(std::string("it's\t\x01")), "\"it's\\t\\u{1}\"");
}

TEST(InfoRendering, ManufacturerLevelsAndOptionalFields) {
  EXPECT_EQ(diagnostic(TpmManufacturer{0x49465800}), "WellKnown(Infineon)");
  EXPECT_EQ(diagnostic(TpmManufacturer{0x53494D33}), "WellKnown(Simulator3)");
  EXPECT_EQ(diagnostic(TpmManufacturer{0x53494D30}), "WellKnown(Simulator0)");
  EXPECT_EQ(diagnostic(TpmManufacturer{0x54535437}), "WellKnown(Test7)");
  EXPECT_EQ(diagnostic(TpmManufacturer{0x41424344}), "Unknown(1094861636)");
  EXPECT_EQ(diagnostic(TpmSpecLevel{7}), "Other(7)");
  EXPECT_EQ(diagnostic(TpmSpecLevel{3}), "Level3");
  TpmInfo bare;
  bare.firmware_version.version = "0.0";
  EXPECT_EQ(diagnostic(bare),
            "TpmInfo { manufacturer: None, firmware_version: FirmwareVersion { version: \"0.0\", raw_1: None, "
            "raw_2: None }, vendor_string: None, vendor_tpm_type: None, spec_level: Level0, spec_revision: \"\", "
            "algorithms: [] }");
  CertifyBundle cb;
  auto text = diagnostic(cb);
  EXPECT_NE(text.find("object_spki: []"), std::string::npos) << text;
}

TEST(PrimaryRequests, RenderByVariantNames) {
  TpmPrimaryRequest r{{TpmPrimaryStrategy::Kind::PreferPersistent, PersistentSlot::well_known_srk()},
                      {TpmHierarchy::Owner, DigestAlgorithm::Sha256, TpmStorageKind::Ecc}};
  EXPECT_EQ(diagnostic(r),
            "TpmPrimaryRequest { strategy: PreferPersistent(WellKnownSrk), params: TpmPrimaryParams { hierarchy: "
            "Owner, name_alg: Sha256, storage_kind: Ecc } }");
  TpmPrimaryStrategy ensure{TpmPrimaryStrategy::Kind::EnsurePersistent,
                            PersistentSlot::standard_ek(EkCertificateIndex::EkRsa2048)};
  EXPECT_EQ(diagnostic(ensure), "EnsurePersistent(StandardEk(EkRsa2048))");
  EXPECT_EQ(diagnostic(TpmPrimaryStrategy{}), "AlwaysCreate");
}

TEST(PersistentSlots, HandleTable) {
  using K = EkCertificateIndex;
  EXPECT_EQ(PersistentSlot::well_known_srk().handle_value(), 0x81000001u);
  EXPECT_EQ(PersistentSlot::standard_ek(K::EkRsa2048).handle_value(), 0x81010001u);
  EXPECT_EQ(PersistentSlot::standard_ek(K::EkEccNistP384).handle_value(), 0x81010003u);
  EXPECT_EQ(PersistentSlot::standard_ek(K::EkEccBrainpoolP512r1).handle_value(), 0x81010007u);
  EXPECT_EQ(PersistentSlot::standard_ek(K::PlatformCertificate).handle_value(), 0x81010000u);
  EXPECT_EQ(PersistentSlot::standard_ek(static_cast<K>(0x01C00099)).handle_value(), 0x81010000u);
  EXPECT_FALSE(PersistentSlot::from_handle_value(0x81010000).has_value());
  EXPECT_FALSE(PersistentSlot::from_handle_value(0x81010008).has_value());
  EXPECT_EQ(PersistentSlot::from_handle_value(0x81000001), PersistentSlot::well_known_srk());
  EXPECT_EQ(PersistentSlot::from_handle_value(0x81010003), PersistentSlot::standard_ek(K::EkEccNistP384));
  for (std::uint32_t h = 0x81010001; h <= 0x81010007; ++h) {
    auto slot = PersistentSlot::from_handle_value(h);
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(slot->handle_value(), h);
  }
  EXPECT_EQ(PersistentSlot::well_known_srk().display(), "0x81000001");
  EXPECT_EQ(handle_hex(0xabc), "0x00000abc");
}

TEST(Commands, NamesInOrder) {
  EXPECT_EQ(std::variant_size_v<TpmWorkerCommand>, 41u);
  EXPECT_EQ(std::variant_size_v<TpmWorkerResponse>, 35u);
  EXPECT_EQ(command_name(0), "SignDigest");
  EXPECT_EQ(command_name(20), "FlushObject");
  EXPECT_EQ(command_name(22), "MakeCredentialTpm");
  EXPECT_EQ(command_name(23), "StartPolicySignedSession");
  EXPECT_EQ(command_name(40), "ComputePolicyCommandCodeDigest");
  EXPECT_EQ(name(TpmWorkerCommand{cmd::RandomBytes{3}}), "RandomBytes");
}

TEST(Commands, AuthorizationTextHidesSecrets) {
  SignAuth a{SignAuth::AuthValue{SecretBytes(std::string_view("1234"))}};
  EXPECT_EQ(diagnostic(a), "AuthValue { auth_value: ***SECRET*** }");
  SignAuth cc{SignAuth::PolicyCommandCode{}};
  EXPECT_EQ(diagnostic(cc), "PolicyCommandCode { auth_value: None }");
  SignAuth cc2{SignAuth::PolicyCommandCode{SecretBytes(std::string_view("x"))}};
  EXPECT_EQ(diagnostic(cc2), "PolicyCommandCode { auth_value: Some(***SECRET***) }");
  EXPECT_EQ(diagnostic(SignAuth{}), "None");
  KeyPolicy p{KeyPolicy::PolicyCommandCode{{0x15d}, std::nullopt}};
  EXPECT_EQ(diagnostic(p), "PolicyCommandCode { allowed_commands: [349], auth_value: None }");
  SignAuth::PolicyOr por;
  por.branch_index = 1;
  por.branch_auth = std::make_unique<SignAuth>(SignAuth{SignAuth::AuthValue{SecretBytes(std::string_view("p"))}});
  por.branches.emplace_back(std::string_view("d1"));
  EXPECT_EQ(diagnostic(SignAuth{std::move(por)}),
            "PolicyOr { branch_index: 1, branch_auth: Some(AuthValue { auth_value: ***SECRET*** }), branches: "
            "[***SECRET***] }");
}

// The result bundles show every member in declaration order, the hash by its name and the
// attributes as a number (hexadecimal when asked).
TEST(BundleRendering, MemberOrderHashNameAndForms) {
  QuoteBundle q;
  q.hashing_algorithm = TpmHashAlgorithm::Sha256;
  q.ak_attributes = 0x50072;
  const std::string one = diagnostic(q);
  ASSERT_EQ(one.rfind("QuoteBundle { attestation: ", 0), 0u) << one;
  const char* order[] = {"attestation: ", "signature: ", "pcr_selection: ", "ak_subject_public_key_info: ",
                         "ak_name: ", "hashing_algorithm: Sha256, ", "ak_attributes: 327794 }"};
  std::size_t at = 0;
  for (const char* member : order) {
    auto next = one.find(member, at);
    ASSERT_NE(next, std::string::npos) << member << " in " << one;
    at = next;
  }
  EXPECT_TRUE(one.ends_with(", ak_attributes: 327794 }")) << one;
  EXPECT_TRUE(diagnostic(q, false, DiagHex::Lower).ends_with("ak_attributes: 50072 }"));
  EXPECT_TRUE(diagnostic(q, false, DiagHex::Upper).ends_with("hashing_algorithm: Sha256, ak_attributes: 50072 }"));
  const std::string expanded = diagnostic(q, true);
  EXPECT_EQ(expanded.rfind("QuoteBundle {\n    attestation: ", 0), 0u) << expanded;
  EXPECT_TRUE(expanded.ends_with("\n    hashing_algorithm: Sha256,\n    ak_attributes: 327794,\n}")) << expanded;

  CertifyBundle c;
  c.object_spki = {48, 3};
  c.hashing_algorithm = TpmHashAlgorithm::Sha384;
  c.ak_attributes = 1;
  const std::string certify = diagnostic(c);
  const char* corder[] = {"CertifyBundle { attestation: ", "signature: ", "certified_name: ", "object_spki: [48, 3], ",
                          "ak_name: ", "hashing_algorithm: Sha384, ak_attributes: 1 }"};
  at = 0;
  for (const char* member : corder) {
    auto next = certify.find(member, at);
    ASSERT_NE(next, std::string::npos) << member << " in " << certify;
    at = next;
  }
}

}  // namespace
