#pragma once
// The certificate signing request (PKCS #10, DER) that finalizes an ACME order, for a certificate
// key held by a key provider: built by our DER writers, then signed once by the provider.
//
//   auto csr = co_await qnl_acme::generate_csr(provider, key_id, "CN=dev.example",
//                                              {brevane::Identifier::dns("dev.example")});
//   co_await order->finalize(std::move(*csr));
//
// The request holds version 0; the subject, one attribute per RDN as UTF8String in the order of
// the text (a type given twice keeps its first place and its last value); the key's SPKI; and,
// when there are identifiers, one extensionRequest with only a subjectAltName (dNSName or
// iPAddress entries in order), critical only when the subject is empty. P-256 keys sign with
// ecdsa-with-SHA256, P-384 keys with ecdsa-with-SHA384 (no parameters); the signature is the DER
// ECDSA-Sig-Value.
//
// Every failure is CsrGeneration; a provider that cannot sign is logged (ERROR "Provider signing
// failed during CSR generation" with `error` and `key_id`, target qnl_acme::csr) and its text
// stays in the log. Identifiers of type permanent-identifier and hardware-module are refused:
// they are no DNS names.

#include <memory>
#include <string>
#include <vector>

#include "brevane/types.hpp"
#include "foundation/key_provider.hpp"
#include "qnl_acme/jws.hpp"

namespace qnl_acme {

qnl_runtime::Task<AcmeEnrollResult<foundation::Bytes>> generate_csr(
    std::shared_ptr<const foundation::KeyProvider2> provider, std::string key_id, std::string subject_dn,
    std::vector<brevane::Identifier> identifiers);

}  // namespace qnl_acme
