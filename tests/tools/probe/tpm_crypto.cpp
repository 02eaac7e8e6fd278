// The TPM-backed crypto services from a shell: digest and hmac print lower-case hexadecimal,
// aes-cfb writes the output bytes.

#include <cstdio>

#include "foundation/crypto_vocabulary.hpp"
#include "probe.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_tpm_prov/service.hpp"
#include "qnl_wire/codecs.hpp"
#include "tpm_common.hpp"

namespace probe {

namespace {

using foundation::ByteView;

template <class T>
qnl_error::Result<T> crypto(foundation::CryptoResult<T> r) {
  if (!r) return fail(to_string(r.error()));
  return std::move(*r);
}

qnl_error::Result<foundation::DigestAlgorithm> digest_option(const Options& o) {
  auto text = o.required("alg");
  if (!text) return std::unexpected(std::move(text.error()));
  auto d = foundation::digest_algorithm_from_text(*text);
  if (!d) return fail("unknown digest algorithm '" + *text + "'");
  return *d;
}

qnl_error::Result<foundation::Bytes> hex_option(const Options& o, const std::string& name) {
  auto text = o.required(name);
  if (!text) return std::unexpected(std::move(text.error()));
  auto bytes = qnl_wire::hex_decode(*text);
  if (!bytes) return fail("--" + name + ": " + bytes.error());
  return std::move(*bytes);
}

qnl_error::Result<foundation::Bytes> input(const Options& o) {
  auto in = o.required("in");
  if (!in) return std::unexpected(std::move(in.error()));
  return read_file(*in);
}

qnl_error::Result<void> print_hex(ByteView bytes) {
  std::printf("%s\n", qnl_wire::hex_encode(bytes).c_str());
  return {};
}

qnl_error::Result<void> digest(const Options& o) {
  if (auto ok = o.only({"alg", "in"}); !ok) return ok;
  auto alg = digest_option(o);
  if (!alg) return std::unexpected(std::move(alg.error()));
  auto data = input(o);
  if (!data) return std::unexpected(std::move(data.error()));
  auto record = qnl_tpm_prov::new_tpm_primitive_context();
  if (!record) return std::unexpected(std::move(record.error()));
  auto provider = qnl_tpm_prov::new_tpm_digest_provider(*record);
  qnl_runtime::Runtime rt(1);
  auto value = crypto(rt.block_on(provider->digest(*alg, *data)));
  if (!value) return std::unexpected(std::move(value.error()));
  return print_hex(value->bytes);
}

qnl_error::Result<void> hmac(const Options& o) {
  if (auto ok = o.only({"alg", "key-hex", "in"}); !ok) return ok;
  auto alg = digest_option(o);
  if (!alg) return std::unexpected(std::move(alg.error()));
  auto key = hex_option(o, "key-hex");
  if (!key) return std::unexpected(std::move(key.error()));
  auto data = input(o);
  if (!data) return std::unexpected(std::move(data.error()));
  auto record = qnl_tpm_prov::new_tpm_primitive_context();
  if (!record) return std::unexpected(std::move(record.error()));
  auto provider = qnl_tpm_prov::new_tpm_hmac_provider(*record);
  qnl_runtime::Runtime rt(1);
  const ByteView one[] = {*data};
  auto mac = crypto(rt.block_on(provider->hmac(*alg, *key, one)));
  if (!mac) return std::unexpected(std::move(mac.error()));
  return print_hex(*mac);
}

qnl_error::Result<void> aes_cfb(const Options& o) {
  if (auto ok = o.only({"encrypt", "decrypt", "key-hex", "iv-hex", "in", "out"}); !ok) return ok;
  const bool encrypt = o.get("encrypt").has_value();
  if (encrypt == o.get("decrypt").has_value()) return fail("give one of --encrypt and --decrypt");
  auto key = hex_option(o, "key-hex");
  if (!key) return std::unexpected(std::move(key.error()));
  auto iv = hex_option(o, "iv-hex");
  if (!iv) return std::unexpected(std::move(iv.error()));
  auto data = input(o);
  if (!data) return std::unexpected(std::move(data.error()));
  auto out = o.required("out");
  if (!out) return std::unexpected(std::move(out.error()));
  auto record = qnl_tpm_prov::new_tpm_primitive_context();
  if (!record) return std::unexpected(std::move(record.error()));
  auto provider = qnl_tpm_prov::new_tpm_symmetric_provider(*record);
  qnl_runtime::Runtime rt(1);
  using foundation::CipherAlgorithm;
  using foundation::CipherMode;
  auto result = crypto(rt.block_on(encrypt ? provider->encrypt(CipherAlgorithm::Aes128, CipherMode::Cfb, *key, *iv, *data)
                                           : provider->decrypt(CipherAlgorithm::Aes128, CipherMode::Cfb, *key, *iv, *data)));
  if (!result) return std::unexpected(std::move(result.error()));
  return write_file(*out, std::string_view(reinterpret_cast<const char*>(result->data()), result->size()));
}

const Registration kDigest{"digest", "--alg NAME --in FILE", &digest};
const Registration kHmac{"hmac", "--alg NAME --key-hex HEX --in FILE", &hmac};
const Registration kAes{"aes-cfb", "--encrypt|--decrypt --key-hex HEX --iv-hex HEX --in FILE --out FILE", &aes_cfb};

}  // namespace

}  // namespace probe
