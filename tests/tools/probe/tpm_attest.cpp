// Attestation from a shell. quote: a default attestation key, a quote of the PCRs over the nonce,
// the key flushed; writes attest.bin (marshalled TPMS_ATTEST), sig.bin (marshalled TPMT_SIGNATURE),
// ak.pem and artifact.json (the data of the "tpm_quote" artifact). nv-read: the whole contents of
// an NV index.

#include "foundation/certificate.hpp"
#include "foundation/crypto_vocabulary.hpp"
#include "probe.hpp"
#include "qnl_tpm/quote_artifact.hpp"
#include "qnl_wire/codecs.hpp"
#include "tpm_common.hpp"

namespace probe {

namespace {

using namespace qnl_tpm;
namespace fs = std::filesystem;

std::string_view text_of(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::string_view without_0x(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  return text;
}

qnl_error::Result<void> quote(const Options& o) {
  if (auto ok = o.only({"pcrs", "nonce", "out"}); !ok) return ok;
  auto pcrs_text = o.required("pcrs");
  if (!pcrs_text) return std::unexpected(std::move(pcrs_text.error()));
  auto selection = parse_pcr_selection(*pcrs_text);
  if (!selection) return std::unexpected(std::move(selection.error()));
  const auto bank = foundation::digest_algorithm_from_text(pcrs_text->substr(0, pcrs_text->find(':')));
  auto nonce_text = o.required("nonce");
  if (!nonce_text) return std::unexpected(std::move(nonce_text.error()));
  auto nonce = qnl_wire::hex_decode(without_0x(*nonce_text));
  if (!nonce) return fail("--nonce: " + nonce.error());
  auto out = o.required("out");
  if (!out) return std::unexpected(std::move(out.error()));

  auto tpm = tpm_context_new();
  if (!tpm) return std::unexpected(std::move(tpm.error()));
  qnl_runtime::Runtime rt(1);
  auto ak = rt.block_on(create_ak(*tpm));
  if (!ak) return std::unexpected(std::move(ak.error()));
  auto quoted = expect<resp::QuoteBundle>(rt, *tpm, cmd::Quote{*selection, *nonce, ak->handle}, "Quote");
  auto flushed = rt.block_on(ak->flush(*tpm));
  if (!quoted) return std::unexpected(std::move(quoted.error()));
  if (!flushed) return flushed;

  const QuoteBundle& bundle = quoted->value;
  const QuoteArtifact artifact = quote_artifact(bundle, *nonce, *bank);
  if (!artifact.quote_attest || !artifact.quote_signature) return fail("the quote could not be marshalled");
  const auto record = quote_attestation_artifact(bundle, *nonce, *bank);
  const fs::path dir(*out);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (auto ok = write_file(dir / "attest.bin", text_of(*artifact.quote_attest)); !ok) return ok;
  if (auto ok = write_file(dir / "sig.bin", text_of(*artifact.quote_signature)); !ok) return ok;
  if (auto ok = write_file(dir / "ak.pem", foundation::pem_encode("PUBLIC KEY", bundle.ak_subject_public_key_info.der)); !ok) {
    return ok;
  }
  return write_file(dir / "artifact.json", text_of(record.attestation.data));
}

qnl_error::Result<void> nv_read(const Options& o) {
  if (auto ok = o.only({"index", "auth", "out"}); !ok) return ok;
  auto index_text = o.required("index");
  if (!index_text) return std::unexpected(std::move(index_text.error()));
  const std::string_view digits = without_0x(*index_text);
  if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
    return fail("--index: expected at most 8 hexadecimal digits");
  }
  const auto index = static_cast<std::uint32_t>(std::stoul(std::string(digits), nullptr, 16));
  auto auth_text = o.required("auth");
  if (!auth_text) return std::unexpected(std::move(auth_text.error()));
  NvReadAuth auth;  // platform
  if (*auth_text == "owner") {
    auth.kind = NvReadAuth::Kind::Owner;
  } else if (*auth_text != "platform") {
    return fail("--auth: expected owner or platform");
  }
  auto out = o.required("out");
  if (!out) return std::unexpected(std::move(out.error()));

  auto tpm = tpm_context_new();
  if (!tpm) return std::unexpected(std::move(tpm.error()));
  qnl_runtime::Runtime rt(1);
  auto data = expect<resp::NvData>(rt, *tpm, cmd::NvRead{std::nullopt, auth, index}, "NvRead");
  if (!data) return std::unexpected(std::move(data.error()));
  return write_file(*out, text_of(data->value));
}

const Registration kQuote{"quote", "--pcrs <bank>:<i,j,...> --nonce HEX --out DIR", &quote};
const Registration kNvRead{"nv-read", "--index HEX --auth owner|platform --out FILE", &nv_read};

}  // namespace

}  // namespace probe
