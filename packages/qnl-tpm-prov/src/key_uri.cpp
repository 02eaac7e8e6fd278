#include "qnl_tpm_prov/key_uri.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "proxy_utils/log.hpp"
#include "qnl_net/url.hpp"
#include "qnl_tpm/diagnostic.hpp"

namespace qnl_tpm_prov {

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_tpm_prov::key_provider_v2";

using foundation::KeyProviderV1Error;
using qnl_tpm::EkCertificateIndex;
using qnl_tpm::TpmPrimaryStrategy;

constexpr std::array<std::pair<std::string_view, EkCertificateIndex>, 7> kEndorsementIds{{
    {"ek-rsa2048", EkCertificateIndex::EkRsa2048},
    {"ek-nistp256", EkCertificateIndex::EkEccNistP256},
    {"ek-nistp384", EkCertificateIndex::EkEccNistP384},
    {"ek-nistp521", EkCertificateIndex::EkEccNistP521},
    {"ek-bp256r1", EkCertificateIndex::EkEccBrainpoolP256r1},
    {"ek-bp384r1", EkCertificateIndex::EkEccBrainpoolP384r1},
    {"ek-bp512r1", EkCertificateIndex::EkEccBrainpoolP512r1},
}};

std::unexpected<KeyProviderV1Error> unsupported() { return std::unexpected(KeyProviderV1Error::unsupported_operation()); }

bool is_hex_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

// An unsigned 8-bit decimal with one optional leading '+' (leading zeros allowed).
std::optional<std::uint8_t> parse_u8(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  std::uint8_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The URL's query pairs, when it is a URL of scheme "tpm" and host "key".
std::optional<qnl_net::FormPairs> key_uri_pairs(std::string_view key_id) {
  auto url = qnl_net::Url::parse(key_id);
  if (!url || url->scheme() != "tpm" || url->hostname() != "key") return std::nullopt;
  return qnl_net::form_urlencoded_parse(url->query().value_or(""));
}

TpmPrimaryRequest request_of(TpmPrimaryStrategy::Kind kind, PersistentSlot slot) {
  return TpmPrimaryRequest{TpmPrimaryStrategy{kind, slot}, tpm_provider_primary_params()};
}

}  // namespace

std::optional<PersistentSlot> parse_well_known_key_id(std::string_view text) {
  if (text == "srk" || text == "custom") return PersistentSlot::well_known_srk();
  for (const auto& [name, index] : kEndorsementIds) {
    if (text == name) return PersistentSlot::standard_ek(index);
  }
  return std::nullopt;
}

std::string_view well_known_key_id_text(const PersistentSlot& slot) {
  if (slot.kind == PersistentSlot::Kind::WellKnownSrk) return "srk";
  for (const auto& [name, index] : kEndorsementIds) {
    if (slot.ek == index) return name;
  }
  return "platform-cert";
}

std::expected<foundation::KeyId, KeyProviderV1Error> tpm_key_uri(std::string_view id,
                                                                 std::optional<PersistentSlot> primary) {
  if (!is_hex_id(id)) return unsupported();
  qnl_net::FormPairs pairs{{"v", "1"}, {"id", std::string(id)}};
  if (primary) pairs.emplace_back("ph", std::string(well_known_key_id_text(*primary)));
  auto key_id = foundation::key_id_from_string("tpm://key?" + qnl_net::form_urlencoded_serialize(pairs));
  if (!key_id) return unsupported();
  return std::move(*key_id);
}

std::expected<std::string, KeyProviderV1Error> parse_tpm_key_uri(std::string_view key_id) {
  auto pairs = key_uri_pairs(key_id);
  if (!pairs) return unsupported();
  bool version_seen = false;
  std::optional<std::uint8_t> version;
  std::optional<std::string> id;
  for (auto& [name, value] : *pairs) {
    if (name == "v") {
      version_seen = true;
      version = parse_u8(value);
    } else if (name == "id") {
      id = std::move(value);
    }
  }
  if (!version_seen || version != std::uint8_t{1}) return unsupported();
  if (!id || !is_hex_id(*id)) return unsupported();
  return std::move(*id);
}

std::expected<std::optional<PersistentSlot>, KeyProviderV1Error> tpm_key_uri_primary(std::string_view key_id) {
  auto pairs = key_uri_pairs(key_id);
  if (!pairs) return unsupported();
  for (const auto& [name, value] : *pairs) {
    if (name != "ph") continue;
    auto slot = parse_well_known_key_id(value);
    if (!slot) return unsupported();
    return std::optional<PersistentSlot>(*slot);
  }
  return std::optional<PersistentSlot>();
}

std::expected<TpmPrimaryRequest, KeyProviderV1Error> tpm_key_uri_primary_request(std::string_view key_id) {
  auto primary = tpm_key_uri_primary(key_id);
  if (!primary) return std::unexpected(std::move(primary.error()));
  if (*primary) return request_of(TpmPrimaryStrategy::Kind::UsePersistent, **primary);
  return request_of(TpmPrimaryStrategy::Kind::AlwaysCreate, PersistentSlot::well_known_srk());
}

qnl_tpm::TpmPrimaryParams tpm_provider_primary_params() {
  return qnl_tpm::TpmPrimaryParams{qnl_tpm::TpmHierarchy::Owner, qnl_tpm::DigestAlgorithm::Sha256,
                                   qnl_tpm::TpmStorageKind::Rsa};
}

std::optional<TpmPrimaryRequest> parse_primary_strategy(std::string_view text) {
  using K = TpmPrimaryStrategy::Kind;
  const PersistentSlot srk = PersistentSlot::well_known_srk();
  if (text == "always-create") return request_of(K::AlwaysCreate, srk);
  if (text == "use-persistent") return request_of(K::UsePersistent, srk);
  if (text == "prefer-persistent") return request_of(K::PreferPersistent, srk);
  if (text == "ensure-persistent") return request_of(K::EnsurePersistent, srk);
  if (auto slot = parse_well_known_key_id(text)) return request_of(K::EnsurePersistent, *slot);
  return std::nullopt;
}

TpmPrimaryRequest default_primary_request(DefaultPrimaryMode mode, foundation::KeyType key_type) {
  using K = TpmPrimaryStrategy::Kind;
  const PersistentSlot srk = PersistentSlot::well_known_srk();
  switch (mode) {
    case DefaultPrimaryMode::Transient: return request_of(K::AlwaysCreate, srk);
    case DefaultPrimaryMode::PersistentSrk: return request_of(K::EnsurePersistent, srk);
    case DefaultPrimaryMode::PersistentEk:
      switch (key_type) {
        case foundation::KeyType::Rsa1024: return request_of(K::EnsurePersistent, srk);
        case foundation::KeyType::Rsa2048:
        case foundation::KeyType::Rsa4096:
          return request_of(K::EnsurePersistent, PersistentSlot::standard_ek(EkCertificateIndex::EkRsa2048));
        case foundation::KeyType::EccP256:
        case foundation::KeyType::EccP384:
          return request_of(K::EnsurePersistent, PersistentSlot::standard_ek(EkCertificateIndex::EkEccNistP256));
      }
      break;
    case DefaultPrimaryMode::PreferPersistentSrk: break;
  }
  return request_of(K::PreferPersistent, srk);
}

TpmPrimaryRequest primary_request_for_creation(const std::optional<std::string>& strategy, DefaultPrimaryMode mode,
                                               foundation::KeyType key_type) {
  if (!strategy) return default_primary_request(mode, key_type);
  if (auto parsed = parse_primary_strategy(*strategy)) return *parsed;
  TLOG_WARN(kTarget, "unrecognized TPM primary strategy in extension, using config default",
            log::field("strategy", *strategy));
  return default_primary_request(mode, key_type);
}

foundation::SemVer tpm_provider_version() { return foundation::parse_semver("0.1.52").value_or(foundation::SemVer{}); }

KeyTpmInfo key_tpm_info(const std::optional<qnl_tpm::TpmInfo>& info) {
  if (!info) return {"unknown", "unknown", "unknown"};
  KeyTpmInfo out;
  out.manufacturer = info->manufacturer ? qnl_tpm::diagnostic(*info->manufacturer) : std::string("unknown");
  out.model = info->vendor_string.value_or("unknown");
  out.firmware_version = info->firmware_version.version;
  return out;
}

}  // namespace qnl_tpm_prov
