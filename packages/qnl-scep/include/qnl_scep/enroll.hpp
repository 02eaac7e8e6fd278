#pragma once
// One SCEP enrollment of a device key that stays in its key provider:
//
//   auto client = qnl_scep::ScepClient::create("http://ca.example/scep");
//   auto cert = co_await qnl_scep::scep_enroll(*client, provider, key_id, "CN=device-1", challenge);
//   if (!cert && cert.error().get<qnl_scep::ScepError::Pending>()) ...   // ask again later
//
// GetCACaps (POSTPKIOperation, SHA-256 and AES are required), GetCACert (one DER certificate
// with an RSA key of 2048 to 8192 bits), a temporary RSA signer, the PKCS #10 request signed by
// the device key, the PKCSReq POST, then the CertRep. The temporary key and every decrypted
// secret are wiped on every path, also when the caller abandons the enrollment. It never polls.

#include <memory>
#include <string>

#include "foundation/key_provider.hpp"
#include "qnl_scep/cert_rep.hpp"
#include "qnl_scep/client.hpp"

namespace qnl_scep {

foundation::Task<ScepResult<Bytes>> scep_enroll(const ScepClient& client,
                                                std::shared_ptr<const foundation::KeyProvider2> provider,
                                                std::string key_id, std::string subject,
                                                std::string challenge_password);

}  // namespace qnl_scep
