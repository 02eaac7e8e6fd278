// The evidence bundle of `tarnu enroll acme submit`: the challenge nonce, the device, the ACME
// account key and, when a TPM answers, a snapshot of its SHA-256 PCRs 0 to 7.

#include <array>
#include <chrono>

#include <foundation/public_key.hpp>
#include <proxy_utils/log.hpp>
#include <qnl_posture_evidence/attestation_records.hpp>
#include <qnl_posture_evidence/evidence_bundle.hpp>
#include <qnl_tpm/key_client.hpp>
#include <qnl_tpm/pcr.hpp>
#include <qnl_tpm/worker.hpp>

#include "enroll/internal.hpp"

namespace cli {

namespace {

namespace log = proxy_utils::log;
namespace pe = qnl_posture_evidence;
using qnl_error::Error;
using qnl_error::Result;

// The snapshot, or none after its one log event. The TPM context goes with the call.
qnl_runtime::Task<std::optional<pe::PcrSnapshot>> pcr_snapshot() {
  auto tpm = qnl_tpm::tpm_context_new();
  if (!tpm) {
    TLOG_INFO(kEnrollLogTarget, "TPM unavailable \u2014 enrolling at Minimal tier", log::error(tpm.error().message()));
    co_return std::nullopt;
  }
  if (auto bank = qnl_tpm::algorithm_code_index(foundation::DigestAlgorithm::Sha256); !bank) {
    TLOG_WARN(kEnrollLogTarget, "Failed to map SHA-256 to TPM algorithm", log::error(bank.error().message()));
    co_return std::nullopt;
  }
  constexpr std::array<std::uint32_t, 8> kIndices{0, 1, 2, 3, 4, 5, 6, 7};
  auto selection = qnl_tpm::pcr_selection_from_indices(foundation::DigestAlgorithm::Sha256, kIndices, false);
  if (!selection) {
    TLOG_WARN(kEnrollLogTarget, "Failed to build PCR selection list", log::error(foundation::to_string(selection.error())));
    co_return std::nullopt;
  }
  auto reading = qnl_tpm::read_pcrs(*tpm, *selection);
  auto values = co_await std::move(reading);
  if (!values) {
    TLOG_WARN(kEnrollLogTarget, "Failed to read PCRs from TPM", log::error(values.error().message()));
    co_return std::nullopt;
  }
  if (values->empty()) {
    TLOG_WARN(kEnrollLogTarget, "TPM returned no PCR values");
    co_return std::nullopt;
  }
  pe::PcrSnapshot snapshot;
  snapshot.hash_alg = foundation::DigestAlgorithm::Sha256;
  for (auto& v : *values) snapshot.values.push_back(pe::PcrValue{v.index, std::move(v.digest)});
  co_return snapshot;
}

}  // namespace

qnl_runtime::Task<Result<foundation::Bytes>> build_submit_evidence(std::shared_ptr<const foundation::KeyProvider2> keys,
                                                                   std::string account_key_id, foundation::Bytes nonce,
                                                                   qnl_wire::Uuid device_id) {
  auto asking = keys->get_key(account_key_id);
  auto key = co_await std::move(asking);
  if (!key) co_return std::unexpected(Error::from(std::move(key.error())));
  foundation::Bytes spki = foundation::public_key_to_spki_der(key->public_key);

  // Whole seconds since 1970; a clock before that gives 0.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t iat =
      since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since).count();
  pe::EvidenceBundleBuilder builder;
  builder.iat(iat)
      .eat_nonce(std::move(nonce))
      .attester_id(pe::AttesterId::not_enrolled(pe::NotEnrolledId(std::in_place_index<0>, device_id)))
      .cnf_public_key_spki_der(std::move(spki));
  auto built = builder.build();
  if (!built) co_return std::unexpected(Error(built.error().text()).context("build EvidenceBundle"));
  pe::EvidenceBundle bundle = std::move(*built);

  auto snapshotting = pcr_snapshot();
  auto snapshot = co_await std::move(snapshotting);
  if (snapshot) {
    const std::uint64_t count = snapshot->values.size();
    bundle.add_claim(pe::SubmodKey::Tpm, pe::SubmodClaim(std::move(*snapshot)));
    TLOG_DEBUG(kEnrollLogTarget, "TPM PCR snapshot added to evidence bundle", log::field("pcr_count", count));
  }

  auto cbor = bundle.to_cbor();
  if (!cbor) co_return std::unexpected(Error::from(std::move(cbor.error())).context("serialize EvidenceBundle to CBOR"));
  co_return std::move(*cbor);
}

}  // namespace cli
