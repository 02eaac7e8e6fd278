#include "policy.hpp"

#include <algorithm>
#include <charconv>

#include "proxy_utils/log.hpp"
#include "qnl_tpm/key_client.hpp"
#include "qnl_tpm/pcr.hpp"

namespace qnl_tpm_prov::v2 {

namespace {

namespace log = proxy_utils::log;
using foundation::KeyOperation;
using foundation::SecretBytes;
using qnl_tpm::KeyPolicy;
using qnl_tpm::SignAuth;

std::optional<SecretBytes> copy_of(const std::optional<SecretBytes>& v) {
  return v ? std::optional<SecretBytes>(v->clone()) : std::nullopt;
}

// The PolicyOR branches: one PolicyCommandCode digest per code, with PolicyAuthValue when the
// key has an authorization value. `what` names the failure's context.
Task<KeyProviderResult<std::vector<SecretBytes>>> branch_digests(const qnl_tpm::TpmContextHandle& tpm,
                                                                const std::vector<std::uint32_t>& codes,
                                                                bool with_auth_value) {
  std::vector<SecretBytes> branches;
  for (std::uint32_t code : codes) {
    std::vector<std::uint32_t> one{code};
    std::optional<SecretBytes> marker;
    if (with_auth_value) marker.emplace(std::string_view("x"));  // only its presence counts
    auto digest = co_await qnl_tpm::compute_policy_command_code_digest(tpm, std::move(one), std::move(marker));
    if (!digest) {
      co_return std::unexpected(KeyProviderError::internal("Failed to compute branch digest for " +
                                                           qnl_tpm::command_code_name(code) + ": " +
                                                           digest.error().message()));
    }
    branches.push_back(std::move(*digest));
  }
  co_return branches;
}

std::optional<KeyOperation> operation_from_name(std::string_view name) {
  for (auto op : {KeyOperation::Sign, KeyOperation::Decrypt, KeyOperation::Derive, KeyOperation::Attest,
                  KeyOperation::All}) {
    if (foundation::debug_name(op) == name) return op;
  }
  return std::nullopt;
}

// A list of texts, or nothing when the attribute is absent; Internal for another shape.
KeyProviderResult<std::optional<std::vector<std::string>>> text_list(const qnl_wire::JsonValue& attributes,
                                                                    std::string_view name) {
  const qnl_wire::JsonValue* v = attributes.find(name);
  if (v == nullptr) return std::optional<std::vector<std::string>>();
  auto bad = [&] {
    return std::unexpected(KeyProviderError::internal("key attribute '" + std::string(name) + "' is not a list of texts"));
  };
  if (!v->is_array()) return bad();
  std::vector<std::string> out;
  for (const auto& item : v->as_array()) {
    if (!item.is_string()) return bad();
    out.push_back(item.as_string());
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

}  // namespace

std::vector<std::uint32_t> command_codes_of(std::span<const KeyOperation> operations) {
  std::vector<std::uint32_t> codes;
  for (auto op : operations) {
    switch (op) {
      case KeyOperation::Sign: codes.push_back(qnl_tpm::kCommandCodeSign); break;
      case KeyOperation::Decrypt: codes.push_back(qnl_tpm::kCommandCodeRsaDecrypt); break;
      case KeyOperation::Attest:
        codes.push_back(qnl_tpm::kCommandCodeCertify);
        codes.push_back(qnl_tpm::kCommandCodeQuote);
        break;
      case KeyOperation::Derive:
      case KeyOperation::All: break;
    }
  }
  return codes;
}

std::optional<std::vector<std::uint32_t>> restriction_codes(const std::optional<std::vector<KeyOperation>>& operations) {
  if (!operations) return std::nullopt;
  auto codes = command_codes_of(*operations);
  if (codes.empty()) return std::nullopt;
  return codes;
}

KeyProviderResult<qnl_tpm::TpmPcrSelection> pcr_selection_from_pcr_indices(std::span<const std::uint8_t> indices) {
  std::vector<std::uint32_t> numbers;
  for (std::uint8_t i : indices) {
    if (auto slot = qnl_tpm::pcr_index_to_slot(i); !slot) {
      return std::unexpected(KeyProviderError::invalid_argument(slot.error().message()));
    }
    numbers.push_back(i);
  }
  if (numbers.empty()) {
    return std::unexpected(KeyProviderError::invalid_argument("PCR binding requires at least one PCR index"));
  }
  auto selection = qnl_tpm::pcr_selection_from_indices(qnl_tpm::DigestAlgorithm::Sha256, numbers, true);
  if (!selection) {
    return std::unexpected(KeyProviderError::internal("Failed to build PCR selection list: " + selection.error().text()));
  }
  return std::move(*selection);
}

Task<KeyProviderResult<KeyPolicy>> derive_child_policy(const qnl_tpm::TpmContextHandle& tpm,
                                                      const std::optional<SecretBytes>& auth_value,
                                                      const std::optional<std::vector<std::uint32_t>>& codes,
                                                      const std::optional<std::vector<std::uint8_t>>& pcrs) {
  std::optional<qnl_tpm::TpmPcrSelection> selection;
  if (pcrs) {
    auto built = pcr_selection_from_pcr_indices(*pcrs);
    if (!built) co_return std::unexpected(std::move(built.error()));
    selection = std::move(*built);
  }
  KeyPolicy policy;
  if (codes && selection) {
    co_return std::unexpected(
        KeyProviderError::policy_violation("PCR + CommandCode requires PolicyOr with branches (not yet supported)"));
  }
  if (selection) {
    if (auth_value) {
      TLOG_DEBUG(kTarget, "Building PolicyPcr + PolicyAuthValue for platform state + auth binding");
    } else {
      TLOG_DEBUG(kTarget, "Building PolicyPcr for platform state binding (no auth)");
    }
    policy.value = KeyPolicy::PolicyPcr{std::move(*selection), copy_of(auth_value)};
  } else if (codes && codes->size() == 1) {
    policy.value = KeyPolicy::PolicyCommandCode{*codes, copy_of(auth_value)};
  } else if (codes) {
    TLOG_DEBUG(kTarget, "Building PolicyOR for multi-command restriction", log::field("num_commands", codes->size()),
               log::field("with_pin", auth_value.has_value()));
    auto branches = co_await branch_digests(tpm, *codes, auth_value.has_value());
    if (!branches) co_return std::unexpected(std::move(branches.error()));
    policy.value = KeyPolicy::PolicyOr{std::move(*branches), copy_of(auth_value)};
  } else if (auth_value) {
    policy.value = KeyPolicy::AuthValue{auth_value->clone()};
  }
  co_return policy;
}

KeyProviderResult<RecordedPolicy> recorded_policy(const std::optional<qnl_wire::JsonValue>& metadata) {
  RecordedPolicy out;
  if (!metadata || !metadata->is_object()) return out;
  auto names = text_list(*metadata, kOperationsAttribute);
  if (!names) return std::unexpected(std::move(names.error()));
  if (*names) {
    std::vector<KeyOperation> ops;
    for (const auto& n : **names) {
      auto op = operation_from_name(n);
      if (!op) return std::unexpected(KeyProviderError::internal("unknown key operation '" + n + "' in key attributes"));
      ops.push_back(*op);
    }
    out.codes = restriction_codes(ops);
  }
  auto pcrs = text_list(*metadata, kPcrsAttribute);
  if (!pcrs) return std::unexpected(std::move(pcrs.error()));
  if (*pcrs) {
    std::vector<std::uint8_t> indices;
    for (const auto& t : **pcrs) {
      std::uint8_t v = 0;
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (t.empty() || ec != std::errc() || p != t.data() + t.size()) {
        return std::unexpected(KeyProviderError::internal("invalid PCR index '" + t + "' in key attributes"));
      }
      indices.push_back(v);
    }
    out.pcrs = std::move(indices);
  }
  return out;
}

KeyProviderResult<void> check_signable(const RecordedPolicy& policy) {
  if (policy.codes &&
      std::find(policy.codes->begin(), policy.codes->end(), qnl_tpm::kCommandCodeSign) == policy.codes->end()) {
    return std::unexpected(KeyProviderError::policy_violation("key restrictions do not allow signing"));
  }
  return {};
}

Task<KeyProviderResult<std::optional<SignAuth>>> sign_auth_for(const qnl_tpm::TpmContextHandle& tpm,
                                                              const RecordedPolicy& policy,
                                                              std::optional<SecretBytes> pin) {
  SignAuth auth;
  if (policy.pcrs) {
    auto selection = pcr_selection_from_pcr_indices(*policy.pcrs);
    if (!selection) co_return std::unexpected(std::move(selection.error()));
    auth.value = SignAuth::PolicyPcr{std::move(*selection), std::move(pin)};
  } else if (policy.codes && policy.codes->size() == 1) {
    auth.value = SignAuth::PolicyCommandCode{std::move(pin)};
  } else if (policy.codes) {
    auto branches = co_await branch_digests(tpm, *policy.codes, pin.has_value());
    if (!branches) co_return std::unexpected(std::move(branches.error()));
    auto sign_at = std::find(policy.codes->begin(), policy.codes->end(), qnl_tpm::kCommandCodeSign);
    SignAuth::PolicyOr or_auth;
    or_auth.branch_index = static_cast<std::uint64_t>(sign_at - policy.codes->begin());
    or_auth.branch_auth = std::make_unique<SignAuth>();
    or_auth.branch_auth->value = SignAuth::PolicyCommandCode{std::move(pin)};
    or_auth.branches = std::move(*branches);
    auth.value = std::move(or_auth);
  } else if (pin) {
    auth.value = SignAuth::AuthValue{std::move(*pin)};
  } else {
    co_return std::optional<SignAuth>();
  }
  co_return std::optional<SignAuth>(std::move(auth));
}

}  // namespace qnl_tpm_prov::v2
