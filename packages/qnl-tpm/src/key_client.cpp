#include "qnl_tpm/key_client.hpp"

#include <fmt/format.h>

namespace qnl_tpm {

std::string command_code_name(std::uint32_t code) {
  switch (code) {
    case kCommandCodeSign: return "Sign";
    case kCommandCodeRsaDecrypt: return "RsaDecrypt";
    case kCommandCodeCertify: return "Certify";
    case kCommandCodeQuote: return "Quote";
    default: return fmt::format("0x{:08x}", code);
  }
}

qnl_runtime::Task<qnl_error::Result<TpmObjectBlob>> create_signing_child(const TpmContextHandle& h,
                                                                        SigningChildRequest request,
                                                                        KeyHandle parent) {
  TpmWorkerCommand command = cmd::CreateSigningChild{std::move(request), parent};
  auto r = co_await call(h, std::move(command));
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* v = std::get_if<resp::SigningChildCreated>(&*r)) co_return std::move(v->value);
  co_return std::unexpected(unexpected_response("Unexpected worker response for CreateSigningChild: ", *r));
}

qnl_runtime::Task<qnl_error::Result<SecretBytes>> compute_policy_command_code_digest(
    const TpmContextHandle& h, std::vector<std::uint32_t> commands, std::optional<SecretBytes> auth_value) {
  TpmWorkerCommand command = cmd::ComputePolicyCommandCodeDigest{std::move(commands), std::move(auth_value)};
  auto r = co_await call(h, std::move(command));
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* v = std::get_if<resp::PolicyDigest>(&*r)) co_return std::move(v->value);
  co_return std::unexpected(unexpected_response("Unexpected worker response for ComputePolicyCommandCodeDigest: ", *r));
}

qnl_runtime::Task<qnl_error::Result<CertifyBundle>> certify(const TpmContextHandle& h, std::optional<SignAuth> object_auth,
                                                           std::span<const std::uint8_t> qualifying_data, KeyHandle ak,
                                                           KeyHandle object) {
  TpmWorkerCommand command =
      cmd::Certify{std::move(object_auth), Bytes(qualifying_data.begin(), qualifying_data.end()), ak, object};
  auto r = co_await call(h, std::move(command));
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* v = std::get_if<resp::CertifyBundle>(&*r)) co_return std::move(v->value);
  co_return std::unexpected(unexpected_response("Unexpected worker response for Certify: ", *r));
}

qnl_runtime::Task<qnl_error::Result<QuoteBundle>> quote(const TpmContextHandle& h, const TpmPcrSelection& selection,
                                                       std::span<const std::uint8_t> qualifying_data, KeyHandle ak) {
  TpmWorkerCommand command = cmd::Quote{selection, Bytes(qualifying_data.begin(), qualifying_data.end()), ak};
  auto r = co_await call(h, std::move(command));
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* v = std::get_if<resp::QuoteBundle>(&*r)) co_return std::move(v->value);
  co_return std::unexpected(unexpected_response("Unexpected worker response for Quote: ", *r));
}

qnl_runtime::Task<qnl_error::Result<std::vector<PcrValue>>> read_pcrs(const TpmContextHandle& h,
                                                                     const TpmPcrSelection& selection) {
  TpmWorkerCommand command = cmd::ReadPcrs{selection};
  auto r = co_await call(h, std::move(command));
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* v = std::get_if<resp::PcrRead>(&*r)) co_return std::move(v->values);
  co_return std::unexpected(unexpected_response("unexpected worker response for ReadPcrs: ", *r));
}

qnl_runtime::Task<qnl_error::Result<TpmObjectBlob>> seal_data_object(const TpmContextHandle& h,
                                                                    std::span<const std::uint8_t> data, KeyHandle parent,
                                                                    DigestAlgorithm name_alg) {
  TpmWorkerCommand command = cmd::SealDataObject{SecretBytes(data), parent, name_alg};
  auto r = co_await call(h, std::move(command));
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* v = std::get_if<resp::Sealed>(&*r)) co_return std::move(v->value);
  co_return std::unexpected(unexpected_response("unexpected worker response for SealDataObject: ", *r));
}

qnl_runtime::Task<qnl_error::Result<SecretBytes>> unseal_data_object(const TpmContextHandle& h, const TpmObjectBlob& blob,
                                                                    KeyHandle parent) {
  TpmWorkerCommand command = cmd::UnsealDataObject{blob, parent};
  auto r = co_await call(h, std::move(command));
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* v = std::get_if<resp::Unsealed>(&*r)) {
    SecretBytes copy(std::span<const std::uint8_t>(v->value));
    secure_wipe(v->value.data(), v->value.capacity());
    co_return copy;
  }
  co_return std::unexpected(unexpected_response("unexpected worker response for UnsealDataObject: ", *r));
}

}  // namespace qnl_tpm
