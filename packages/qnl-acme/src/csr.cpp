#include "qnl_acme/csr.hpp"

#include "foundation/rdn.hpp"
#include "foundation/signature.hpp"
#include "foundation/spki.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_aws_lc_prov/csr.hpp"

namespace qnl_acme {

using foundation::ByteView;
using foundation::Bytes;
namespace log = proxy_utils::log;

namespace {

constexpr std::string_view kTarget = "qnl_acme::csr";

AcmeEnrollmentError csr_error(std::string text) {
  return AcmeEnrollmentError::with_text(AcmeEnrollmentError::Variant::CsrGeneration, std::move(text));
}

Bytes oid(std::initializer_list<std::uint64_t> arcs) {
  const std::vector<std::uint64_t> v(arcs);
  return *foundation::der_oid(v);  // constant, valid identifiers
}

// One attribute per type, in the place of its first occurrence with the value of its last.
AcmeEnrollResult<std::vector<foundation::RelativeDistinguishedName>> subject_rdns(const std::string& subject_dn) {
  auto parsed = foundation::parse_subject_dn(subject_dn);
  if (!parsed) {
    return std::unexpected(csr_error("invalid subject DN '" + subject_dn + "': " + to_string(parsed.error())));
  }
  std::vector<foundation::RelativeDistinguishedName> rdns;
  for (auto& rdn : *parsed) {
    for (auto& atv : rdn) {
      if (auto bad = foundation::utf8_error_text(atv.value); !bad.empty()) {
        return std::unexpected(csr_error("DN value is not valid UTF-8: " + bad));
      }
      auto same = std::find_if(rdns.begin(), rdns.end(), [&](const auto& r) { return r.front().type == atv.type; });
      if (same != rdns.end()) {
        same->front().value = std::move(atv.value);
      } else {
        rdns.push_back({std::move(atv)});
      }
    }
  }
  return rdns;
}

// The GeneralName of one identifier: iPAddress [7] with 4 or 16 octets, dNSName [2] (ASCII).
AcmeEnrollResult<Bytes> general_name(const brevane::Identifier& id) {
  using K = brevane::Identifier::Kind;
  switch (id.kind()) {
    case K::Ip: {
      Bytes octets;
      const auto& ip = std::get<qnl_net::IpAddr>(id);
      if (const auto* v4 = std::get_if<qnl_net::Ipv4Addr>(&ip)) {
        octets.assign(v4->octets.begin(), v4->octets.end());
      } else {
        for (auto seg : std::get<qnl_net::Ipv6Addr>(ip).segments) {
          octets.push_back(static_cast<std::uint8_t>(seg >> 8));
          octets.push_back(static_cast<std::uint8_t>(seg & 0xFF));
        }
      }
      return foundation::der_element(foundation::der_tag::context(7, false), octets);
    }
    case K::Dns: {
      const auto& name = std::get<0>(id);
      auto ia5 = foundation::der_ia5_string(name);
      if (!ia5) return std::unexpected(csr_error("invalid DNS SAN '" + name + "': " + ia5.error().message));
      const ByteView bytes(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
      return foundation::der_element(foundation::der_tag::context(2, false), bytes);
    }
    case K::PermanentIdentifier:
      return std::unexpected(csr_error("identifier type permanent-identifier cannot be a subject alternative name"));
    case K::HardwareModule:
      return std::unexpected(csr_error("identifier type hardware-module cannot be a subject alternative name"));
  }
  return std::unexpected(csr_error("unknown identifier type"));
}

// [0] IMPLICIT SET OF Attribute: empty, or one extensionRequest holding only subjectAltName.
AcmeEnrollResult<Bytes> request_attributes(const std::vector<brevane::Identifier>& identifiers, bool empty_subject) {
  if (identifiers.empty()) return foundation::der_element(foundation::der_tag::context(0), {});
  std::vector<Bytes> names;
  for (const auto& id : identifiers) {
    auto name = general_name(id);
    if (!name) return std::unexpected(std::move(name).error());
    names.push_back(std::move(*name));
  }
  const Bytes general_names = foundation::der_sequence_of(names);
  const Bytes san_oid = oid({2, 5, 29, 17});
  const Bytes value = foundation::der_octet_string(general_names);
  const std::uint8_t true_byte[] = {0xFF};
  const Bytes critical = foundation::der_element(0x01, true_byte);
  const Bytes extension =
      empty_subject ? foundation::der_sequence({san_oid, critical, value}) : foundation::der_sequence({san_oid, value});
  const Bytes extensions = foundation::der_sequence({extension});
  const Bytes values = foundation::der_element(foundation::der_tag::kSet, extensions);
  const Bytes attribute = foundation::der_sequence({oid({1, 2, 840, 113549, 1, 9, 14}), values});
  return foundation::der_element(foundation::der_tag::context(0), attribute);
}

}  // namespace

qnl_runtime::Task<AcmeEnrollResult<Bytes>> generate_csr(std::shared_ptr<const foundation::KeyProvider2> provider,
                                                        std::string key_id, std::string subject_dn,
                                                        std::vector<brevane::Identifier> identifiers) {
  auto info = co_await provider->get_key(key_id);
  if (!info) {
    const auto& e = info.error();
    if (e.variant() == foundation::KeyProviderError::Variant::KeyNotFound) {
      co_return std::unexpected(csr_error("key not found: " + e.text()));
    }
    co_return std::unexpected(csr_error("key properties unavailable: " + to_string(e)));
  }
  const auto* ec = std::get_if<foundation::EccPublicKey>(&info->public_key);
  if (!ec) co_return std::unexpected(csr_error("CSR generation requires an EC key (P-256 or P-384)"));
  const auto algorithm = ec->curve == foundation::EccCurve::P384 ? foundation::SigningAlgorithm::EcdsaWithSha384
                                                                 : foundation::SigningAlgorithm::EcdsaWithSha256;

  const Bytes spki = foundation::public_key_to_spki_der(info->public_key);
  {
    foundation::DerReader r(spki);
    auto frame = foundation::read_spki_frame(r);
    if (!frame) co_return std::unexpected(csr_error("failed to parse SPKI DER: " + frame.error().message));
    if (auto end = r.finish(); !end) {
      co_return std::unexpected(csr_error("failed to parse SPKI DER: " + end.error().message));
    }
    if (frame->bit_string[0] != 0 || frame->bit_string.size() < 2) {
      co_return std::unexpected(csr_error("SPKI has no public key bytes"));
    }
  }

  auto rdns = subject_rdns(subject_dn);
  if (!rdns) co_return std::unexpected(std::move(rdns).error());
  auto attributes = request_attributes(identifiers, rdns->empty());
  if (!attributes) co_return std::unexpected(std::move(attributes).error());

  const std::uint8_t zero[] = {0};
  const Bytes version = foundation::der_unsigned_integer(zero);
  const Bytes name = foundation::encode_name(*rdns);
  const Bytes request_info = foundation::der_sequence({version, name, spki, *attributes});

  const auto secrets = foundation::UsageSecrets::none();
  auto signature = co_await provider->sign(key_id, secrets, algorithm, request_info);
  if (!signature) {
    TLOG_ERROR(kTarget, "Provider signing failed during CSR generation",
               log::field("error", to_string(signature.error())), log::field("key_id", key_id));
    co_return std::unexpected(csr_error("the key provider could not sign the request"));
  }
  const auto algorithm_id = qnl_aws_lc_prov::csr_algorithm_identifier(algorithm);  // both EC algorithms are known
  co_return qnl_aws_lc_prov::encode_certification_request(request_info, *algorithm_id,
                                                          foundation::signature_to_der_bytes(*signature));
}

}  // namespace qnl_acme
