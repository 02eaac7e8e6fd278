#include <fmt/format.h>

#include "proxy_utils/log.hpp"
#include "worker_cmds/attestation.hpp"
#include "worker_cmds/crypto.hpp"
#include "worker_cmds/handlers.hpp"
#include "worker_cmds/policy.hpp"
#include "dispatch.hpp"

namespace qnl_tpm {

TpmReply handle_tpm_command(TpmWorkerState& state, TpmWorkerCommand command) {
  proxy_utils::log::SpanGuard span("handle_tpm_command");
  // Secret fields of the command are wiped when `command` is released at the end of this call,
  // whatever the outcome.
  return std::visit(
      [&](auto& c) -> TpmReply {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, cmd::RandomBytes>) {
          return handlers::random_bytes(state, c.count);
        } else if constexpr (std::is_same_v<T, cmd::GetTpmInfo>) {
          return handlers::get_tpm_info(state);
        } else if constexpr (std::is_same_v<T, cmd::GetSupportedDigestAlgorithms>) {
          return handlers::get_supported_digest_algorithms(state);
        } else if constexpr (std::is_same_v<T, cmd::GetSupportedEccCurves>) {
          return handlers::get_supported_ecc_curves(state);
        } else if constexpr (std::is_same_v<T, cmd::FlushObject>) {
          return handlers::flush_object(state, c.handle);
        } else if constexpr (std::is_same_v<T, cmd::ReadPublicName>) {
          return handlers::read_public_name(state, c.handle);
        } else if constexpr (std::is_same_v<T, cmd::CreatePrimary>) {
          return handlers::create_transient_primary(state, c.params);
        } else if constexpr (std::is_same_v<T, cmd::GetPrimary>) {
          return handlers::create_transient_primary(state, c.request.params);
        } else if constexpr (std::is_same_v<T, cmd::CreateAndPersistPrimary>) {
          return handlers::create_and_persist_primary(state, c.params, c.slot.handle_value());
        } else if constexpr (std::is_same_v<T, cmd::CheckPersistent>) {
          return handlers::check_persistent(state, c.slot.handle_value());
        } else if constexpr (std::is_same_v<T, cmd::EvictPersistent>) {
          return handlers::evict_persistent(state, c.slot.handle_value());
        } else if constexpr (std::is_same_v<T, cmd::ListPersistentHandles>) {
          return handlers::list_persistent_handles(state);
        } else if constexpr (std::is_same_v<T, cmd::LoadObject>) {
          return handlers::load_object(state, c.parent_handle, c.blob);
        } else if constexpr (std::is_same_v<T, cmd::EcdhZGen>) {
          return handlers::ecdh_zgen(state, c.key_handle, c.peer_point);
        } else if constexpr (std::is_same_v<T, cmd::LoadExternalPublicFromSpki>) {
          return handlers::load_external_public_from_spki(state, c.spki, c.name_alg);
        } else if constexpr (std::is_same_v<T, cmd::StartPolicySignedSession>) {
          return handlers::start_policy_signed_session(state, c.authorizing_public_key, c.hash_alg);
        } else if constexpr (std::is_same_v<T, cmd::PolicySignedSignDigest>) {
          return handlers::policy_signed_sign_digest(state, c);
        } else if constexpr (std::is_same_v<T, cmd::PolicySecret>) {
          return handlers::policy_secret(state, c.auth_handle, c.session);
        } else if constexpr (std::is_same_v<T, cmd::PolicyAuthValue>) {
          return handlers::policy_auth_value(state, c.session);
        } else if constexpr (std::is_same_v<T, cmd::ComputeEkPolicyDigest>) {
          return handlers::compute_ek_policy_digest(state, c.ek_handle);
        } else if constexpr (std::is_same_v<T, cmd::ActivateCredentialWithPolicy>) {
          return handlers::activate_credential_with_policy(state, c);
        } else if constexpr (std::is_same_v<T, cmd::ComputePolicyPcrDigest>) {
          return handlers::compute_policy_pcr_digest_cmd(state, c.pcr_selection);
        } else if constexpr (std::is_same_v<T, cmd::ComputePolicyCommandCodeDigest>) {
          return handlers::compute_policy_command_code_digest_cmd(state, c);
        } else if constexpr (std::is_same_v<T, cmd::CreateSigningChild>) {
          return handlers::create_signing_child(state, c.parent_handle, c.request);
        } else if constexpr (std::is_same_v<T, cmd::SignDigest>) {
          return handlers::sign_digest(state, c);
        } else if constexpr (std::is_same_v<T, cmd::VerifySignatureDigest>) {
          return handlers::verify_signature(state, c);
        } else if constexpr (std::is_same_v<T, cmd::SealDataObject>) {
          return handlers::seal_data_object(state, c.parent_handle, c.data, c.name_alg);
        } else if constexpr (std::is_same_v<T, cmd::SealDataObjectWithPcrPolicy>) {
          return handlers::seal_data_object_with_pcr_policy(state, c.parent_handle, c.data, c.pcr_selection,
                                                            c.name_alg);
        } else if constexpr (std::is_same_v<T, cmd::UnsealDataObject>) {
          return handlers::unseal_data_object(state, c.parent_handle, c.blob);
        } else if constexpr (std::is_same_v<T, cmd::UnsealDataObjectWithPcr>) {
          return handlers::unseal_data_object_with_pcr(state, c.parent_handle, c.blob, c.pcr_selection);
        } else if constexpr (std::is_same_v<T, cmd::ReadPcrs>) {
          return handlers::read_pcrs(state, c.pcr_selection);
        } else if constexpr (std::is_same_v<T, cmd::CreateAk>) {
          return handlers::create_ak(state, c);
        } else if constexpr (std::is_same_v<T, cmd::MakeCredentialTpm>) {
          return handlers::make_credential_tpm(state, c.key_handle, c.credential, c.object_name);
        } else if constexpr (std::is_same_v<T, cmd::ActivateCredential>) {
          return handlers::activate_credential(state, c.activate_handle, c.key_handle, c.credential_blob, c.secret);
        } else if constexpr (std::is_same_v<T, cmd::Quote>) {
          return handlers::quote(state, c.ak_handle, c.pcr_selection, c.qualifying_data);
        } else if constexpr (std::is_same_v<T, cmd::Certify>) {
          return handlers::certify(state, c.ak_handle, c.object_handle, c.qualifying_data, c.object_auth);
        } else if constexpr (std::is_same_v<T, cmd::CertifyExternalPublicSpki>) {
          return handlers::certify_external_public_spki(state, c.ak_handle, c.spki, c.qualifying_data, c.name_alg);
        } else if constexpr (std::is_same_v<T, cmd::NvRead>) {
          return handlers::nv_read(state, c.nv_index, c.auth, c.size);
        } else if constexpr (std::is_same_v<T, cmd::ComputeHash>) {
          return handlers::compute_hash(state, c.algorithm, c.data);
        } else if constexpr (std::is_same_v<T, cmd::ComputeHmac>) {
          return handlers::compute_hmac(state, c.algorithm, c.key.view(), c.data);
        } else if constexpr (std::is_same_v<T, cmd::SymmetricCipher>) {
          return handlers::symmetric_cipher(state, c.encrypt, c.key.view(), c.iv, c.data);
        } else {
          return std::unexpected(
              qnl_error::Error(fmt::format("{} is not supported by this TPM worker", name(command))));
        }
      },
      command);
}

}  // namespace qnl_tpm
