#include "qnl_tcg/structures.hpp"

#include <cstdio>

namespace qnl_tcg {

namespace {

constexpr std::string_view kFill = "failed to fill whole buffer";

// One field of a structure: its name and how it is read into the structure.
template <class S>
struct Field {
  std::string_view name;
  std::expected<void, TcgParseError> (*read)(ByteCursor&, S&);
};

// Reads the fields in order; a failing field's error gets its frame and the cursor goes back.
template <class S, std::size_t N>
ParseResult<S> read_fields(ByteCursor& c, std::string_view structure, const std::array<Field<S>, N>& fields) {
  std::size_t start = c.position();
  S s{};
  for (const auto& f : fields) {
    if (auto r = f.read(c, s); !r) {
      c.set_position(start);
      return std::unexpected(std::move(r.error())
                                 .with_context("While parsing field '" + std::string(f.name) + "' in " +
                                               std::string(structure)));
    }
  }
  return s;
}

template <class T>
std::expected<T, TcgParseError> le(ByteCursor& c) {
  auto b = c.take(sizeof(T));
  if (!b) return std::unexpected(TcgParseError::io_eof(std::string(kFill)));
  T v = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | (*b)[i]);
  return v;
}

// A field read as a little-endian integer of the member's width.
template <auto Member>
std::expected<void, TcgParseError> int_field(ByteCursor& c, auto& s) {
  using T = std::remove_cvref_t<decltype(s.*Member)>;
  auto v = le<T>(c);
  if (!v) return std::unexpected(std::move(v.error()));
  s.*Member = *v;
  return {};
}

template <auto Member>
std::expected<void, TcgParseError> array_field(ByteCursor& c, auto& s) {
  auto& a = s.*Member;
  auto b = c.take(a.size());
  if (!b) return std::unexpected(TcgParseError::io_eof(std::string(kFill)));
  std::copy(b->begin(), b->end(), a.begin());
  return {};
}

}  // namespace

std::optional<std::span<const std::uint8_t>> ByteCursor::take(std::size_t n) {
  if (n > remaining()) return std::nullopt;
  auto out = bytes_.subspan(pos_, n);
  pos_ += n;
  return out;
}

TcgParseError TcgParseError::with_context(std::string frame) && {
  frames_.push_back(std::move(frame));
  return std::move(*this);
}

std::string TcgParseError::render() const {
  std::string out = text_;
  if (inner_ == Kind::AssertFail) out += " at position " + std::to_string(position_);
  if (!frames_.empty()) {
    out += " (";
    for (std::size_t i = 0; i < frames_.size(); ++i) out += (i ? "; " : "") + frames_[i];
    out += ")";
  }
  return out;
}

ParseResult<TcgAlgorithmSize> TcgAlgorithmSize::read(ByteCursor& c) {
  using S = TcgAlgorithmSize;
  static constexpr std::array<Field<S>, 2> kFields{{
      {"algorithm_id", &int_field<&S::algorithm_id>},
      {"digest_size", &int_field<&S::digest_size>},
  }};
  return read_fields(c, "TcgAlgorithmSize", kFields);
}

ParseResult<TcgSpecIdRecord> TcgSpecIdRecord::read(ByteCursor& c) {
  using S = TcgSpecIdRecord;
  static constexpr std::array<Field<S>, 10> kFields{{
      {"signature", &array_field<&S::signature>},
      {"platform_class", &int_field<&S::platform_class>},
      {"spec_version_minor", &int_field<&S::spec_version_minor>},
      {"spec_version_major", &int_field<&S::spec_version_major>},
      {"spec_errata", &int_field<&S::spec_errata>},
      {"uintn_size", &int_field<&S::uintn_size>},
      {"number_of_algorithms", &int_field<&S::number_of_algorithms>},
      // Element by element: the list grows with what is there, never from the count alone.
      {"digest_sizes",
       [](ByteCursor& cur, S& s) -> std::expected<void, TcgParseError> {
         for (std::uint32_t i = 0; i < s.number_of_algorithms; ++i) {
           auto e = TcgAlgorithmSize::read(cur);
           if (!e) return std::unexpected(std::move(e.error()));
           s.digest_sizes.push_back(*e);
         }
         return {};
       }},
      {"vendor_info_size", &int_field<&S::vendor_info_size>},
      {"vendor_info",
       [](ByteCursor& cur, S& s) -> std::expected<void, TcgParseError> {
         auto b = cur.take(s.vendor_info_size);
         if (!b) return std::unexpected(TcgParseError::io_eof("not enough bytes in reader"));
         s.vendor_info.assign(b->begin(), b->end());
         return {};
       }},
  }};
  std::size_t start = c.position();
  auto r = read_fields(c, "TcgSpecIdRecord", kFields);
  if (r && std::string_view(reinterpret_cast<const char*>(r->signature.data()), 13) != "Spec ID Event") {
    c.set_position(start);
    return std::unexpected(
        TcgParseError::assert_fail(start, "assertion failed: `signature.starts_with(b\"Spec ID Event\")`"));
  }
  return r;
}

ParseResult<TcgPcrEvent2Header> TcgPcrEvent2Header::read(ByteCursor& c) {
  using S = TcgPcrEvent2Header;
  static constexpr std::array<Field<S>, 3> kFields{{
      {"pcr_index", &int_field<&S::pcr_index>},
      {"event_type", &int_field<&S::event_type>},
      {"digest_count", &int_field<&S::digest_count>},
  }};
  return read_fields(c, "TcgPcrEvent2Header", kFields);
}

ParseResult<TcgPcrEventV1Header> TcgPcrEventV1Header::read(ByteCursor& c) {
  using S = TcgPcrEventV1Header;
  static constexpr std::array<Field<S>, 4> kFields{{
      {"pcr_index", &int_field<&S::pcr_index>},
      {"event_type", &int_field<&S::event_type>},
      {"digest", &array_field<&S::digest>},
      {"event_data_size", &int_field<&S::event_data_size>},
  }};
  return read_fields(c, "TcgPcrEventV1Header", kFields);
}

ParseResult<TcgTpmtHaHeader> TcgTpmtHaHeader::read(ByteCursor& c) {
  using S = TcgTpmtHaHeader;
  static constexpr std::array<Field<S>, 1> kFields{{{"hash_alg", &int_field<&S::hash_alg>}}};
  return read_fields(c, "TcgTpmtHaHeader", kFields);
}

namespace {

struct TypeRow {
  TcgEventType::Kind kind;
  std::uint32_t raw;
  std::string_view name;
};
using K = TcgEventType::Kind;
constexpr std::array<TypeRow, 30> kTypes{{
    {K::EvPrebootCert, 0x00000000, "EV_PREBOOT_CERT"},
    {K::EvPostCode, 0x00000001, "EV_POST_CODE"},
    {K::EvNoAction, 0x00000003, "EV_NO_ACTION"},
    {K::EvSeparator, 0x00000004, "EV_SEPARATOR"},
    {K::EvAction, 0x00000005, "EV_ACTION"},
    {K::EvSCrtmVersion, 0x00000008, "EV_S_CRTM_VERSION"},
    {K::EvSCrtmContents, 0x00000007, "EV_S_CRTM_CONTENTS"},
    {K::EvPlatformConfigFlags, 0x0000000A, "EV_PLATFORM_CONFIG_FLAGS"},
    {K::EvEventTag, 0x00000006, "EV_EVENT_TAG"},
    {K::EvCompactHash, 0x0000000C, "EV_COMPACT_HASH"},
    {K::EvCpuMicrocode, 0x00000009, "EV_CPU_MICROCODE"},
    {K::EvTableOfDevices, 0x0000000B, "EV_TABLE_OF_DEVICES"},
    {K::EvIpl, 0x0000000D, "EV_IPL"},
    {K::EvIplPartitionData, 0x0000000E, "EV_IPL_PARTITION_DATA"},
    {K::EvNonhostCode, 0x0000000F, "EV_NONHOST_CODE"},
    {K::EvNonhostConfig, 0x00000010, "EV_NONHOST_CONFIG"},
    {K::EvNonhostInfo, 0x00000011, "EV_NONHOST_INFO"},
    {K::EvEfiVariableDriverConfig, 0x80000001, "EV_EFI_VARIABLE_DRIVER_CONFIG"},
    {K::EvEfiVariableBoot, 0x80000002, "EV_EFI_VARIABLE_BOOT"},
    {K::EvEfiBootServicesApplication, 0x80000003, "EV_EFI_BOOT_SERVICES_APPLICATION"},
    {K::EvEfiBootServicesDriver, 0x80000004, "EV_EFI_BOOT_SERVICES_DRIVER"},
    {K::EvEfiRuntimeServicesDriver, 0x80000005, "EV_EFI_RUNTIME_SERVICES_DRIVER"},
    {K::EvEfiGptEvent, 0x80000006, "EV_EFI_GPT_EVENT"},
    {K::EvEfiAction, 0x80000007, "EV_EFI_ACTION"},
    {K::EvEfiPlatformFirmwareBlob, 0x80000008, "EV_EFI_PLATFORM_FIRMWARE_BLOB"},
    {K::EvEfiHandoffTables, 0x80000009, "EV_EFI_HANDOFF_TABLES"},
    {K::EvEfiPlatformFirmwareBlob2, 0x8000000A, "EV_EFI_PLATFORM_FIRMWARE_BLOB2"},
    {K::EvEfiHandoffTables2, 0x8000000B, "EV_EFI_HANDOFF_TABLES2"},
    {K::EvEfiHcrtmEvent, 0x80000010, "EV_EFI_HCRTM_EVENT"},
    {K::EvEfiVariableAuthority, 0x800000E0, "EV_EFI_VARIABLE_AUTHORITY"},
}};

struct AlgRow {
  std::uint16_t id;
  DigestAlgorithm alg;
  std::uint64_t length;
};
constexpr std::array<AlgRow, 8> kAlgs{{
    {0x0004, DigestAlgorithm::Sha1, 20},
    {0x000B, DigestAlgorithm::Sha256, 32},
    {0x000C, DigestAlgorithm::Sha384, 48},
    {0x000D, DigestAlgorithm::Sha512, 64},
    {0x0012, DigestAlgorithm::Sm3_256, 32},
    {0x0027, DigestAlgorithm::Sha3_256, 32},
    {0x0028, DigestAlgorithm::Sha3_384, 48},
    {0x0029, DigestAlgorithm::Sha3_512, 64},
}};

}  // namespace

TcgEventType TcgEventType::from_raw(std::uint32_t raw) {
  for (const auto& r : kTypes)
    if (r.raw == raw) return {r.kind, raw};
  return {Kind::Unknown, raw};
}

std::string TcgEventType::name() const {
  for (const auto& r : kTypes)
    if (r.kind == kind && kind != Kind::Unknown) return std::string(r.name);
  char buf[32];
  std::snprintf(buf, sizeof buf, "Unknown(0x%08x)", raw);
  return buf;
}

std::expected<DigestAlgorithm, std::string> digest_algorithm_from_tcg(std::uint16_t id) {
  for (const auto& r : kAlgs)
    if (r.id == id) return r.alg;
  char buf[48];
  std::snprintf(buf, sizeof buf, "Unknown TCG algorithm ID: 0x%04x", id);
  return std::unexpected(std::string(buf));
}

std::optional<std::uint16_t> tcg_algorithm_id(DigestAlgorithm a) {
  for (const auto& r : kAlgs)
    if (r.alg == a) return r.id;
  return std::nullopt;
}

std::optional<std::uint64_t> tcg_digest_length(
    std::uint16_t id, const std::optional<std::vector<std::pair<std::uint16_t, std::uint64_t>>>& table) {
  if (table)
    for (const auto& [tid, len] : *table)
      if (tid == id) return len;
  for (const auto& r : kAlgs)
    if (r.id == id) return r.length;
  return std::nullopt;
}

}  // namespace qnl_tcg
