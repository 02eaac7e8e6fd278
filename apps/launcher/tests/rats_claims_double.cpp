#include "rats_claims_double.hpp"

#include "qnl_posture_evidence/attestation_records.hpp"
#include "qnl_posture_evidence/firewall_records.hpp"

namespace credentials_test {

namespace {

namespace pe = qnl_posture_evidence;
template <class T>
using Result = qnl_error::Result<T>;

class FakeClaims final : public launcher::credentials::RatsClaimSource {
 public:
  FakeClaims(bool firewall, bool boot_integrity) : firewall_(firewall), boot_integrity_(boot_integrity) {}

  qnl_runtime::Task<Result<pe::Firewall>> firewall_claim() override {
    if (!firewall_) co_return qnl_error::fail("Data error: firewall unavailable on purpose");
    pe::LinuxFirewallState state;
    state.framework = pe::FirewallFramework::Nftables;
    state.rule_count = 3;
    co_return pe::Firewall(std::in_place_index<0>, std::move(state));
  }
  qnl_runtime::Task<Result<pe::BootIntegrityEvidence>> boot_integrity_claim() override {
    if (!boot_integrity_) co_return qnl_error::fail("Data error: boot integrity unavailable on purpose");
    co_return pe::BootIntegrityEvidence{pe::OsPlatform::Linux, std::nullopt, std::nullopt, qnl_wire::utc_now()};
  }

 private:
  bool firewall_;
  bool boot_integrity_;
};

}  // namespace

launcher::credentials::RatsClaimSourceFactory fake_rats_claims(bool firewall, bool boot_integrity) {
  return [firewall, boot_integrity]() -> Result<std::unique_ptr<launcher::credentials::RatsClaimSource>> {
    return std::make_unique<FakeClaims>(firewall, boot_integrity);
  };
}

}  // namespace credentials_test
