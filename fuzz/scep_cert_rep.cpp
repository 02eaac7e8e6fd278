// SCEP answers: a CertRep read as the enrollment reads it (against a CA and a temporary key made
// at start), and the CMS and certificate readers over the same bytes and the content inside.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "qnl_runtime/runtime.hpp"
#include "qnl_scep/cert_rep.hpp"

namespace {

struct State {
  qnl_runtime::Runtime rt{1};
  qnl_scep::ScepProviders providers = qnl_scep::ScepProviders::software();
  std::optional<qnl_scep::TempSigner> signer;
  State() {
    auto s = rt.block_on(qnl_scep::make_temp_signer(providers.rsa));
    if (s) signer.emplace(std::move(*s));
  }
};

void read_all_forms(foundation::ByteView der) {
  (void)qnl_scep::decode_certificate(der);
  (void)qnl_scep::certificate_from_degenerate_pkcs7(der);
  auto info = qnl_scep::decode_content_info(der);
  if (!info) return;
  if (auto sd = qnl_scep::decode_signed_data(info->content)) {
    for (const auto& si : sd->signer_infos) {
      if (!si.signed_attrs) continue;
      for (const auto& a : *si.signed_attrs) (void)qnl_scep::decode_attribute(a);
    }
    if (sd->econtent) read_all_forms(*sd->econtent);
  }
  if (auto ed = qnl_scep::decode_enveloped_data(info->content)) {
    for (const auto& r : ed->recipient_infos) (void)qnl_scep::decode_key_trans_recipient(r);
    (void)qnl_scep::aes_cbc_iv(ed->content_encryption_algorithm);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static State state;
  if (!state.signer) return 0;
  foundation::ByteView der(data, size);
  read_all_forms(der);
  qnl_scep::CertRepTrust trust{&state.signer->certificate, state.signer->certificate.spki};
  qnl_scep::Bytes body(der.begin(), der.end());
  (void)state.rt.block_on(qnl_scep::parse_cert_rep(std::move(body), state.providers, state.signer->private_key,
                                                   std::move(trust)));
  return 0;
}
