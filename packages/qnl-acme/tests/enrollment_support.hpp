#pragma once
// What the enrollment tests against the attesting ACME server share: an account registered for
// a provider-held key, an order whose device-attestation challenge is answered with evidence for
// that account, the whole enrollment up to the chain, the requests the server recorded, and the
// checks of an issued chain made by openssl.

#include <ctime>
#include <fstream>
#include <thread>

#include "brevane/order.hpp"
#include "brevane_testing/attest_server.hpp"
#include "brevane_testing/evidence.hpp"
#include "foundation/certificate.hpp"
#include "qnl_acme/csr.hpp"
#include "qnl_acme/enrollment_flow.hpp"
#include "support.hpp"

namespace acme_key_test {

using qnl_acme::AcmeAccountInputs;
using qnl_acme::CreatedOrder;
using qnl_acme::OrderProgress;

// The account inputs of a new account of `key_id` at `server` (trusting its CA file).
inline AcmeAccountInputs register_at(const brevane_testing::AttestServer& server,
                                     std::shared_ptr<const foundation::KeyProvider2> provider, const std::string& key_id) {
  qnl_acme::AcmeHttpClientChoice choice{qnl_acme::AcmeHttpClientChoice::CustomRoot{server.ca_file().string()}};
  qnl_acme::AcmeAccountRegistration registration{server.directory_url(), provider, key_id, {}, choice,
                                                 std::nullopt, std::nullopt};
  auto created = await(qnl_acme::create_hardware_account(registration));
  if (!created) throw std::runtime_error("register: " + to_string(created.error()));
  return {std::move(provider), key_id, created->account_url, server.directory_url(), created->jwk_thumbprint, choice};
}

// The evidence for an order's challenge: the token's UTF-8 bytes as nonce, the account key's SPKI.
inline Bytes evidence_for(const AcmeAccountInputs& in, const CreatedOrder& order) {
  auto key = await(in.key_provider->get_key(in.account_key_id));
  if (!key) throw std::runtime_error("account key: " + to_string(key.error()));
  return brevane_testing::attestation_evidence(order.challenge_token, foundation::public_key_to_spki_der(key->public_key),
                                               std::time(nullptr));
}

// Asks for the order's state until it is `wanted` (a few times, without any timing claim).
inline OrderProgress refresh_until(const AcmeAccountInputs& in, const std::string& order_url, const OrderProgress& wanted) {
  for (int i = 0;; ++i) {
    auto progress = await(qnl_acme::refresh_order_state(in, order_url));
    if (!progress) throw std::runtime_error("refresh: " + to_string(progress.error()));
    if (*progress == wanted || i == 50) return *progress;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// An order for `name` whose challenge the server has accepted ("ready").
inline CreatedOrder ready_order(const AcmeAccountInputs& in, const std::string& name) {
  auto order = await(qnl_acme::create_order(in, {name}));
  if (!order) throw std::runtime_error("order: " + to_string(order.error()));
  auto answered = await(qnl_acme::submit_rats_evidence(in, order->order_url, evidence_for(in, *order)));
  if (!answered) throw std::runtime_error("evidence: " + to_string(answered.error()));
  if (refresh_until(in, order->order_url, OrderProgress::ready()) != OrderProgress::ready()) {
    throw std::runtime_error("the order did not become ready");
  }
  return *order;
}

inline Bytes csr_for(std::shared_ptr<const foundation::KeyProvider2> provider, const std::string& key_id,
                     const std::string& name) {
  auto csr = await(qnl_acme::generate_csr(std::move(provider), key_id, "CN=" + name, {brevane::Identifier::dns(name)}));
  if (!csr) throw std::runtime_error("csr: " + to_string(csr.error()));
  return *csr;
}

// "METHOD /path" of every request the server recorded from `from` on.
inline std::vector<std::string> requests_since(const brevane_testing::AttestServer& server, std::size_t from) {
  std::vector<std::string> out;
  const auto record = server.record();
  for (std::size_t i = from; i < record.size(); ++i) {
    const auto* method = record[i].find("method");
    const auto* path = record[i].find("path");
    out.push_back((method ? method->as_string() : "?") + " " + (path ? path->as_string() : "?"));
  }
  return out;
}

inline std::string path_of(const std::string& url) { return url.substr(url.find('/', std::string("https://").size())); }

// Checks a chain issued for the certificate key `key`: the leaf carries that key, and openssl
// verifies the leaf against the server's CA with the rest of the chain.
inline void expect_chain_of(const std::string& pem, const foundation::KeyInfo& key,
                            const brevane_testing::AttestServer& server, const std::filesystem::path& folder) {
  const std::string end = "-----END CERTIFICATE-----\n";
  const auto first_end = pem.find(end);
  ASSERT_NE(first_end, std::string::npos) << pem;
  std::ofstream(folder / "leaf.pem") << pem.substr(0, first_end + end.size());
  std::ofstream(folder / "chain.pem") << pem;
  const Bytes spki = foundation::public_key_to_spki_der(key.public_key);
  EXPECT_EQ(run_shell("openssl x509 -noout -pubkey -in '" + (folder / "leaf.pem").string() + "'"),
            foundation::pem_encode("PUBLIC KEY", spki));
  EXPECT_EQ(run_shell("cd '" + folder.string() + "' && openssl verify -CAfile '" + server.ca_file().string() +
                      "' -untrusted chain.pem leaf.pem"),
            "leaf.pem: OK\n");
}

}  // namespace acme_key_test
