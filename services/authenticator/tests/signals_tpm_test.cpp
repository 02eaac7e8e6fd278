// Signals bundles of a device with a TPM (swtpm): each bundle carries a quote of PCRs 0 to 7 over
// its own nonce, made by the TPM key provider's attestation and checked by tpm2_checkquote against
// the attestation key's public part.

#include <gtest/gtest.h>

#include "authenticator/agent_scan/signals.hpp"
#include "proxy_utils/log_capture.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm/spki.hpp"
#include "qnl_tpm/worker.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"
#include "qnl_tpm_prov/service.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "qnl_tpm_testing/tools.hpp"
#include "qnl_wire/codecs.hpp"
#include "support.hpp"

namespace {

using authenticator::testing::CloudSession;
using qnl_wire::JsonValue;
namespace pe = qnl_posture_evidence;

const JsonValue& member(const JsonValue& v, std::string_view name) {
  const auto* m = v.find(name);
  if (m == nullptr) throw std::runtime_error("no member " + std::string(name) + " in " + qnl_wire::to_json_text(v));
  return *m;
}

std::vector<std::uint8_t> decoded(const JsonValue& text) { return qnl_wire::base64url_decode(text.as_string()).value(); }

std::string pem_public_key(std::span<const std::uint8_t> der) {
  const std::string b64 = qnl_wire::base64_encode(der);
  std::string out = "-----BEGIN PUBLIC KEY-----\n";
  for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END PUBLIC KEY-----\n";
}

TEST(SignalsOnSwtpm, EachBundleCarriesAQuoteOverItsOwnNonce) {
  proxy_utils::LogCapture::install("authenticator=debug");
  proxy_utils::LogCapture::clear();
  auto tpm = qnl_tpm_testing::Swtpm::start(qnl_tpm_testing::StateKind::WithSpk);
  qnl_tpm_testing::ScopedEnv tcti("TARNU_TPM_TCTI", tpm.tcti());
  CloudSession s;
  const auto credential = s.seed();
  auto session = s.get(credential.id);
  ASSERT_TRUE(session) << session.error().alternate();

  auto handle = qnl_tpm::tpm_context_new();
  ASSERT_TRUE(handle) << handle.error().alternate();
  auto store = s.rt.block_on(qnl_storage::open_kv_storage(s.dir.path() / "tpm-keys.sqlite"));
  ASSERT_TRUE(store);
  auto keys = std::make_shared<qnl_tpm_prov::TpmKeyProvider2>(qnl_tpm_prov::tpm_service_record(*handle), *store);
  foundation::CreateKeyRequest request;
  request.key_type = foundation::KeyType::EccP256;
  auto key = s.rt.block_on(keys->create_key(std::move(request), foundation::UsageSecrets::none(), std::nullopt, std::nullopt));
  ASSERT_TRUE(key) << to_string(key.error());

  auto cloud = authenticator::validate_cloud_proxy_url(qnl_net::Url::parse(s.cloud.base_url()).value());
  ASSERT_TRUE(cloud);
  authenticator::SignalsRun run{qnl_wire::uuid_v4(), keys, key->info.key_id, *cloud, s.sessions->handle(*session)};
  authenticator::SignalsNoncePool pool;
  std::vector<authenticator::AgentSignals> agents(2);
  agents[0].entities.push_back(pe::DetectedEntity{.cae_id = "claude", .definition_id = "d1", .definition_title = "Claude"});
  agents[1].entities.push_back(pe::DetectedEntity{.cae_id = "aider", .definition_id = "d2", .definition_title = "Aider"});
  s.rt.block_on(authenticator::submit_signals_batch(std::move(agents), authenticator::SignalTrigger::Periodic, run, pool));
  EXPECT_EQ(proxy_utils::LogCapture::lines("TPM quote added to signals bundle").size(), 2u);

  // The attestation key is a primary of the endorsement hierarchy: made again, it is the same key.
  auto ak = s.rt.block_on(qnl_tpm::create_ak(*handle));
  ASSERT_TRUE(ak) << ak.error().alternate();
  auto spki = qnl_tpm::tpm_public_to_spki(ak->public_area.value);
  ASSERT_TRUE(spki) << spki.error().alternate();
  (void)s.rt.block_on(ak->flush(*handle));
  const auto dir = s.dir.path();
  qnl_tpm_testing::write_text(dir / "ak.pem", pem_public_key(spki->der));

  const auto issued = s.cloud.nonces_issued();
  const auto batches = s.cloud.signal_batches();
  ASSERT_EQ(batches.size(), 1u);
  const auto& bundles = member(batches[0], "bundles").as_array();
  ASSERT_EQ(bundles.size(), 2u);
  for (std::size_t i = 0; i < bundles.size(); ++i) {
    const auto nonce = decoded(member(bundles[i], "eat_nonce"));
    const auto expected = qnl_wire::parse_uuid(issued[9 - i]).value().bytes;
    EXPECT_EQ(nonce, std::vector<std::uint8_t>(expected.begin(), expected.end()));
    const auto& claims = member(member(bundles[i], "submods"), "tpm").as_array();
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(member(claims[0], "claim_type").as_string(), "tpm_quote");
    const auto& quote = member(claims[0], "data");
    qnl_tpm_testing::write_bytes(dir / "attest", decoded(member(quote, "tpm2b_attest")));
    qnl_tpm_testing::write_bytes(dir / "sig", decoded(member(quote, "tpmt_signature")));
    const std::string check = "tpm2_checkquote -u '" + (dir / "ak.pem").string() + "' -m '" + (dir / "attest").string() +
                              "' -s '" + (dir / "sig").string() + "' -g sha256 -q ";
    auto good = qnl_tpm_testing::sh("", check + qnl_tpm_testing::to_hex(nonce));
    EXPECT_EQ(good.status, 0) << good.out;
    // Another nonce (the other bundle's) does not pass.
    auto other = qnl_wire::parse_uuid(issued[9 - (1 - i)]).value().bytes;
    auto bad = qnl_tpm_testing::sh("", check + qnl_tpm_testing::to_hex({other.begin(), other.end()}));
    EXPECT_NE(bad.status, 0) << bad.out;
  }
  EXPECT_EQ(s.cloud.failed_checks(), 0u);
}

}  // namespace
