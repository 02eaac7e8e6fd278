#include "launcher/credentials/rats_evidence.hpp"

#include <chrono>

#include "foundation/public_key.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_posture/evidence_claims.hpp"
#include "qnl_posture_evidence/evidence_bundle.hpp"

namespace launcher::credentials {

namespace {

namespace log = proxy_utils::log;
namespace pe = qnl_posture_evidence;
using qnl_error::Error;
using qnl_error::Result;

constexpr std::string_view kLogTarget = "launcher::credentials::acme_enrollment";

std::unexpected<Error> failure(Error e) { return std::unexpected(std::move(e)); }

// Whole seconds since the Unix epoch; a clock behind the epoch is an error, never iat 0.
Result<std::int64_t> unix_seconds(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) {
    const double behind = std::chrono::duration<double>(-since).count();
    return failure(Error("the clock is " + std::to_string(behind) + " s behind the Unix epoch")
                       .context("system clock is set before the Unix epoch"));
  }
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

// The claims of the host this process reads (the recorded machine of TARNU_HOST_FIXTURE, else
// the Linux host), through a posture provider of its own: its cache starts empty and goes with it.
class HostClaimSource final : public RatsClaimSource {
 public:
  explicit HostClaimSource(std::unique_ptr<qnl_posture::PostureProvider> provider) : provider_(std::move(provider)) {}

  qnl_runtime::Task<Result<pe::Firewall>> firewall_claim() override {
    auto collecting = qnl_posture::collect_firewall_claim(*provider_);
    auto claim = co_await std::move(collecting);
    if (!claim) co_return failure(Error(claim.error().message()));
    co_return std::move(*claim);
  }
  qnl_runtime::Task<Result<pe::BootIntegrityEvidence>> boot_integrity_claim() override {
    auto collecting = qnl_posture::collect_boot_integrity_claim(*provider_);
    auto claim = co_await std::move(collecting);
    if (!claim) co_return failure(Error(claim.error().message()));
    co_return std::move(*claim);
  }

 private:
  std::unique_ptr<qnl_posture::PostureProvider> provider_;
};

}  // namespace

Result<std::unique_ptr<RatsClaimSource>> host_rats_claim_source() {
  auto provider = qnl_posture::PostureProvider::create();
  if (!provider) return failure(Error("the posture provider could not be created"));
  return std::make_unique<HostClaimSource>(std::move(provider));
}

qnl_runtime::Task<Result<foundation::Bytes>> build_rats_evidence(RatsEvidenceInputs inputs) {
  // 1-2. The account key's SubjectPublicKeyInfo.
  auto asking = inputs.key_provider->get_key(inputs.account_key_id);
  auto key = co_await std::move(asking);
  if (!key) co_return failure(Error::from(std::move(key.error())).context("get ACME account key properties"));
  foundation::Bytes spki = foundation::public_key_to_spki_der(key->public_key);

  // 3-4. The bundle's required members.
  auto iat = unix_seconds(std::chrono::system_clock::now());
  if (!iat) co_return failure(std::move(iat.error()));
  pe::EvidenceBundleBuilder builder;
  builder.iat(*iat)
      .eat_nonce(std::move(inputs.nonce))
      .attester_id(pe::AttesterId::not_enrolled(pe::NotEnrolledId(std::in_place_index<0>, inputs.device_id)))
      .cnf_public_key_spki_der(std::move(spki));
  auto built = builder.build();
  if (!built) co_return failure(Error(built.error().text()).context("build EvidenceBundle"));
  pe::EvidenceBundle bundle = std::move(*built);

  // 5. The SCEP certificate is only announced.
  if (inputs.scep_certificate_present) {
    TLOG_INFO(kLogTarget, "SCEP certificate available for RATS MDM claim (pending upstream support)");
  }

  // 6-8. The host claims, one after the other; the source goes with the block.
  auto source = inputs.claim_source ? inputs.claim_source()
                                    : Result<std::unique_ptr<RatsClaimSource>>(failure(Error("no claim source")));
  if (!source) {
    TLOG_WARN(kLogTarget, "posture provider unavailable; RATS bundle will carry minimal claims",
              log::error(source.error().alternate()));
  } else {
    auto collecting_firewall = (*source)->firewall_claim();
    auto firewall = co_await std::move(collecting_firewall);
    if (firewall) {
      bundle.add_claim(pe::SubmodKey::Firewall, pe::SubmodClaim(std::move(*firewall)));
    } else {
      TLOG_WARN(kLogTarget, "RATS bundle: Firewall claim unavailable", log::error(firewall.error().alternate()));
    }
    auto collecting_boot = (*source)->boot_integrity_claim();
    auto boot = co_await std::move(collecting_boot);
    if (boot) {
      bundle.add_claim(pe::SubmodKey::BootIntegrity, pe::SubmodClaim(std::move(*boot)));
    } else {
      TLOG_WARN(kLogTarget, "RATS bundle: BootIntegrity claim unavailable", log::error(boot.error().alternate()));
    }
    source->reset();
  }

  // 9. The CBOR form is all that leaves this step.
  auto cbor = bundle.to_cbor();
  if (!cbor) co_return failure(Error::from(std::move(cbor.error())).context("serialize EvidenceBundle to CBOR"));
  co_return std::move(*cbor);
}

}  // namespace launcher::credentials
