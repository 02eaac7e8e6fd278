#include "tpm_keys_support.hpp"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include "qnl_tpm/error.hpp"
#include "qnl_tpm/spki.hpp"
#include "qnl_tpm_testing/tools.hpp"

namespace tpm_keys_support {

namespace fs = std::filesystem;
using qnl_tpm_testing::sh;

TpmState::TpmState(const std::string& tcti) {
  // As tpm_context_new does: the stack's own logging would write to standard error.
  silence_tss_logging();
  auto s = open_tpm_state(tcti);
  if (!s) throw std::runtime_error(s.error().report());
  state_ = std::move(*s);
}

KeyHandle TpmState::storage_primary() {
  TpmPrimaryParams params;
  params.storage_kind = TpmStorageKind::Rsa;
  return expect<resp::PrimaryCreated>(cmd::CreatePrimary{params}).value.handle;
}

TpmObjectBlob TpmState::create_child(KeyHandle parent, SigningChildRequest request) {
  return expect<resp::SigningChildCreated>(cmd::CreateSigningChild{std::move(request), parent}).value;
}

KeyHandle TpmState::load(KeyHandle parent, const TpmObjectBlob& blob) {
  return expect<resp::ObjectLoaded>(cmd::LoadObject{blob, parent}).value;
}

std::size_t TpmState::loaded_sessions() {
  TPMI_YES_NO more = TPM2_NO;
  TPMS_CAPABILITY_DATA* data = nullptr;
  TSS2_RC rc = Esys_GetCapability(state_->context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CAP_HANDLES,
                                  TPM2_LOADED_SESSION_FIRST, 64, &more, &data);
  if (rc != TSS2_RC_SUCCESS) throw std::runtime_error(tss_error(rc).message());
  const std::size_t n = data->data.handles.count;
  Esys_Free(data);
  return n;
}

TpmPcrSelection sha256_pcrs(std::initializer_list<std::uint32_t> pcrs) {
  TpmPcrSelection s;
  s.value.count = 1;
  s.value.pcrSelections[0].hash = TPM2_ALG_SHA256;
  s.value.pcrSelections[0].sizeofSelect = 3;
  for (auto p : pcrs) s.value.pcrSelections[0].pcrSelect[p / 8] |= static_cast<BYTE>(1u << (p % 8));
  return s;
}

SecretBytes secret(std::string_view text) { return SecretBytes(text); }

Bytes sha256(const Bytes& data) {
  Bytes out(32);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

Bytes sha256(std::string_view data) { return sha256(Bytes(data.begin(), data.end())); }

TpmSignature ecdsa_p256_signature(const Bytes& der) {
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (sig == nullptr) throw std::runtime_error("not a DER ECDSA signature");
  TpmSignature out;
  out.value.sigAlg = TPM2_ALG_ECDSA;
  out.value.signature.ecdsa.hash = TPM2_ALG_SHA256;
  auto& r = out.value.signature.ecdsa.signatureR;
  auto& s = out.value.signature.ecdsa.signatureS;
  r.size = static_cast<UINT16>(BN_bn2binpad(ECDSA_SIG_get0_r(sig), r.buffer, 32));
  s.size = static_cast<UINT16>(BN_bn2binpad(ECDSA_SIG_get0_s(sig), s.buffer, 32));
  ECDSA_SIG_free(sig);
  return out;
}

void write_public_pem(const TpmPublic& public_area, const fs::path& path) {
  auto spki = tpm_public_to_spki(public_area.value);
  if (!spki) throw std::runtime_error(spki.error().report());
  const fs::path der = path.string() + ".der";
  qnl_tpm_testing::write_bytes(der, spki->der);
  auto r = sh("", "openssl pkey -pubin -inform DER -in '" + der.string() + "' -out '" + path.string() + "'");
  if (r.status != 0) throw std::runtime_error(r.out);
}

std::string openssl_verify(const fs::path& pem, const Bytes& signature, std::string_view message, const fs::path& dir) {
  qnl_tpm_testing::write_bytes(dir / "verify.sig", signature);
  qnl_tpm_testing::write_text(dir / "verify.msg", std::string(message));
  return sh("", "openssl dgst -sha256 -verify '" + pem.string() + "' -signature '" + (dir / "verify.sig").string() +
                    "' '" + (dir / "verify.msg").string() + "'")
      .out;
}

}  // namespace tpm_keys_support
