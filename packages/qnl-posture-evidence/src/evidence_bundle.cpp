#include "qnl_posture_evidence/evidence_bundle.hpp"

#include <mutex>

QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::EatProfile);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::NotEnrolledId);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::AttesterId);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::SubmodKey);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::SubmodClaim);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::EvidenceBundle);

namespace qnl_posture_evidence {

namespace {
std::mutex& authority_mutex() {
  static std::mutex m;
  return m;
}
std::string& authority() {
  static std::string a(kDefaultEatProfileAuthority);
  return a;
}
}  // namespace

void set_eat_profile_authority(std::string a) {
  std::lock_guard lock(authority_mutex());
  authority() = std::move(a);
}

std::string eat_profile_uri() {
  std::lock_guard lock(authority_mutex());
  return "tag:" + authority() + ",2025:rats-multi-platform-v1";
}

void EvidenceBundle::add_claim(SubmodKey key, SubmodClaim claim) { submods[key].push_back(std::move(claim)); }

std::expected<qnl_wire::Bytes, qnl_wire::CborEncodeError> EvidenceBundle::to_cbor() const {
  return qnl_wire::encode_cbor(*this);
}

qnl_wire::Result<std::string> EvidenceBundle::to_json() const { return qnl_wire::encode_json(*this); }

qnl_wire::Result<EvidenceBundle> EvidenceBundle::deserialize(std::string_view json) {
  return qnl_wire::from_json<EvidenceBundle>(json);
}

std::string EvidenceBundleBuilderError::text() const {
  return kind == Kind::UninitializedField ? "`" + detail + "` must be initialized" : detail;
}

EvidenceBundleBuilder& EvidenceBundleBuilder::iat(std::int64_t v) {
  iat_ = v;
  return *this;
}
EvidenceBundleBuilder& EvidenceBundleBuilder::eat_nonce(qnl_wire::Bytes v) {
  eat_nonce_ = std::move(v);
  return *this;
}
EvidenceBundleBuilder& EvidenceBundleBuilder::eat_profile(std::optional<EatProfile> v) {
  eat_profile_ = std::move(v);
  return *this;
}
EvidenceBundleBuilder& EvidenceBundleBuilder::attester_id(AttesterId v) {
  attester_id_ = std::move(v);
  return *this;
}
EvidenceBundleBuilder& EvidenceBundleBuilder::cnf_public_key_spki_der(qnl_wire::Bytes v) {
  cnf_public_key_spki_der_ = std::move(v);
  return *this;
}
EvidenceBundleBuilder& EvidenceBundleBuilder::submods(Submods v) {
  submods_ = std::move(v);
  return *this;
}

std::expected<EvidenceBundle, EvidenceBundleBuilderError> EvidenceBundleBuilder::build() const {
  auto unset = [](const char* field) {
    return std::unexpected(EvidenceBundleBuilderError{EvidenceBundleBuilderError::Kind::UninitializedField, field});
  };
  if (!iat_) return unset("iat");
  if (!eat_nonce_) return unset("eat_nonce");
  if (!attester_id_) return unset("attester_id");
  if (!cnf_public_key_spki_der_) return unset("cnf_public_key_spki_der");
  EvidenceBundle b;
  b.iat = *iat_;
  b.eat_nonce = *eat_nonce_;
  if (eat_profile_) b.eat_profile = *eat_profile_;
  b.attester_id = *attester_id_;
  b.cnf_public_key_spki_der = *cnf_public_key_spki_der_;
  if (submods_) b.submods = *submods_;
  return b;
}

}  // namespace qnl_posture_evidence

namespace qnl_posture_evidence {

QNL_WIRE_VARIANT_MEMBERS_DEFINE(EatProfile)
QNL_WIRE_VARIANT_EQUALITY_DEFINE(EatProfile)
QNL_WIRE_VARIANT_MEMBERS_DEFINE(NotEnrolledId)
QNL_WIRE_VARIANT_EQUALITY_DEFINE(NotEnrolledId)
QNL_WIRE_VARIANT_MEMBERS_DEFINE(AttesterId)
QNL_WIRE_VARIANT_EQUALITY_DEFINE(AttesterId)
QNL_WIRE_VARIANT_MEMBERS_DEFINE(SubmodClaim)
QNL_WIRE_VARIANT_EQUALITY_DEFINE(SubmodClaim)

}  // namespace qnl_posture_evidence
