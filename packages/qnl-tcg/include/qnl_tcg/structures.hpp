#pragma once
// The structures of a TCG PC Client event log (crypto-agile format) and the byte reader they are
// decoded from. Each structure has one field table; its read and the context frame of a failing
// field ("While parsing field 'digest_count' in TcgPcrEvent2Header") come from it, and a failed
// read leaves the cursor where the structure began.
//
//   qnl_tcg::ByteCursor cur(bytes);
//   auto header = qnl_tcg::TcgPcrEvent2Header::read(cur);   // 12 bytes, little-endian
//   if (!header) render(header.error());  // "failed to fill whole buffer (While parsing field ...)"
//
// A boot log is outside input: nothing here sizes a buffer from a count it has not checked
// against the bytes present.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/crypto_vocabulary.hpp"

namespace qnl_tcg {

using foundation::DigestAlgorithm;

// A borrowed byte sequence and a position in it.
class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t position() const { return pos_; }
  void set_position(std::size_t p) { pos_ = p; }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  // The next `n` bytes (advancing past them), or nothing when fewer remain.
  std::optional<std::span<const std::uint8_t>> take(std::size_t n);

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// The failure of a structure read.
class TcgParseError {
 public:
  enum class Kind : std::uint8_t { Io, AssertFail, Context };

  // The data ran out: "failed to fill whole buffer" (fixed fields) or "not enough bytes in
  // reader" (a counted byte list).
  static TcgParseError io_eof(std::string text) { return TcgParseError(Kind::Io, std::move(text), 0); }
  static TcgParseError assert_fail(std::size_t position, std::string message) {
    return TcgParseError(Kind::AssertFail, std::move(message), position);
  }
  // Adds a context frame (the frames run from the innermost field outward).
  TcgParseError with_context(std::string frame) &&;

  // Context when the error carries frames, else the kind of the error itself.
  Kind kind() const { return frames_.empty() ? inner_ : Kind::Context; }
  Kind inner_kind() const { return inner_; }
  const std::string& text() const { return text_; }
  std::size_t position() const { return position_; }
  const std::vector<std::string>& frames() const { return frames_; }
  // "<innermost text> (<frame>; <frame>...)"; an assertion adds " at position <n>".
  std::string render() const;

 private:
  TcgParseError(Kind k, std::string text, std::size_t pos) : inner_(k), text_(std::move(text)), position_(pos) {}
  Kind inner_;
  std::string text_;
  std::size_t position_;
  std::vector<std::string> frames_;
};

template <class T>
using ParseResult = std::expected<T, TcgParseError>;

struct TcgAlgorithmSize {
  std::uint16_t algorithm_id = 0;
  std::uint16_t digest_size = 0;
  static ParseResult<TcgAlgorithmSize> read(ByteCursor& c);
  friend bool operator==(const TcgAlgorithmSize&, const TcgAlgorithmSize&) = default;
};

// The event data of the Spec ID event.
struct TcgSpecIdRecord {
  std::array<std::uint8_t, 16> signature{};
  std::uint32_t platform_class = 0;
  std::uint8_t spec_version_minor = 0;
  std::uint8_t spec_version_major = 0;
  std::uint8_t spec_errata = 0;
  std::uint8_t uintn_size = 0;
  std::uint32_t number_of_algorithms = 0;
  std::vector<TcgAlgorithmSize> digest_sizes;
  std::uint8_t vendor_info_size = 0;
  std::vector<std::uint8_t> vendor_info;
  static ParseResult<TcgSpecIdRecord> read(ByteCursor& c);
};

// The 12-byte header of a crypto-agile event.
struct TcgPcrEvent2Header {
  std::uint32_t pcr_index = 0;
  std::uint32_t event_type = 0;
  std::uint32_t digest_count = 0;
  static ParseResult<TcgPcrEvent2Header> read(ByteCursor& c);
};

// The 32-byte header of an old-format event (one SHA-1 digest).
struct TcgPcrEventV1Header {
  std::uint32_t pcr_index = 0;
  std::uint32_t event_type = 0;
  std::array<std::uint8_t, 20> digest{};
  std::uint32_t event_data_size = 0;
  static ParseResult<TcgPcrEventV1Header> read(ByteCursor& c);
};

struct TcgTpmtHaHeader {
  std::uint16_t hash_alg = 0;
  static ParseResult<TcgTpmtHaHeader> read(ByteCursor& c);
};

// The TCG event types; `Unknown` keeps any other raw value.
struct TcgEventType {
  enum class Kind : std::uint8_t {
    EvPrebootCert, EvPostCode, EvNoAction, EvSeparator, EvAction, EvSCrtmVersion, EvSCrtmContents,
    EvPlatformConfigFlags, EvEventTag, EvCompactHash, EvCpuMicrocode, EvTableOfDevices, EvIpl, EvIplPartitionData,
    EvNonhostCode, EvNonhostConfig, EvNonhostInfo, EvEfiVariableDriverConfig, EvEfiVariableBoot,
    EvEfiBootServicesApplication, EvEfiBootServicesDriver, EvEfiRuntimeServicesDriver, EvEfiGptEvent, EvEfiAction,
    EvEfiPlatformFirmwareBlob, EvEfiHandoffTables, EvEfiPlatformFirmwareBlob2, EvEfiHandoffTables2,
    EvEfiHcrtmEvent, EvEfiVariableAuthority, Unknown,
  };
  Kind kind = Kind::Unknown;
  std::uint32_t raw = 0;

  static TcgEventType from_raw(std::uint32_t raw);
  // "EV_NO_ACTION", ...; "Unknown(0x00000002)" for any other value.
  std::string name() const;
  friend bool operator==(const TcgEventType&, const TcgEventType&) = default;
};

inline constexpr std::uint32_t kEvNoAction = 0x00000003;
inline constexpr std::uint32_t kEvIpl = 0x0000000D;
inline constexpr std::uint32_t kEvEfiVariableDriverConfig = 0x80000001;
inline constexpr std::uint32_t kEvEfiVariableBoot = 0x80000002;
inline constexpr std::uint32_t kEvEfiBootServicesApplication = 0x80000003;

// 0x0004 sha1, 0x000B sha256, 0x000C sha384, 0x000D sha512, 0x0012 sm3_256, 0x0027 sha3_256,
// 0x0028 sha3_384, 0x0029 sha3_512; any other: "Unknown TCG algorithm ID: 0x0014".
std::expected<DigestAlgorithm, std::string> digest_algorithm_from_tcg(std::uint16_t id);
// The TCG identifier of a digest algorithm, when it has one.
std::optional<std::uint16_t> tcg_algorithm_id(DigestAlgorithm a);
// The digest length: the first entry of the Spec ID table with that identifier, else the
// built-in length of a known identifier, else nothing.
std::optional<std::uint64_t> tcg_digest_length(
    std::uint16_t id, const std::optional<std::vector<std::pair<std::uint16_t, std::uint64_t>>>& table);

}  // namespace qnl_tcg
