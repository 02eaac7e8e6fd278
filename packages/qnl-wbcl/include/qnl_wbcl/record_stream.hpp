#pragma once
// One boot log as a stream of records: the Spec ID information (when the log starts with it),
// then one record per event, in log order; or an error item, always the last one.
//
//   WbclRecordStream stream(memory_source(bytes));
//   while (auto item = stream.next()) {
//     if (!*item) { report(item->error().message()); break; }   // "Unsupported: ..."
//     if (auto* e = std::get_if<WbclEvent>(&**item)) use(*e);
//   }
//
// The stream pulls from its reader when asked (blocking for a file: run it on the blocking
// pool). Outside input: a log cut inside an event ends quietly; a `digest_count` above 64 or an
// event data size above 16 MiB ends the stream with InvalidFormat naming the field.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qnl_tcg/structures.hpp"
#include "qnl_wbcl/efi_variable.hpp"
#include "qnl_wbcl/reader.hpp"

namespace qnl_wbcl {

using qnl_tcg::DigestAlgorithm;
using qnl_tcg::TcgEventType;

inline constexpr std::uint32_t kMaxDigestCount = 64;
inline constexpr std::uint32_t kMaxEventDataSize = 16u << 20;

struct WbclError {
  enum class Kind : std::uint8_t { Io, InvalidFormat, UnexpectedEof, Unsupported };
  Kind kind = Kind::Io;
  std::string text;
  bool io_unexpected_eof = false;  // for Io: the data ended early

  static WbclError io(IoError e) { return {Kind::Io, std::move(e.text), e.unexpected_eof}; }
  static WbclError invalid_format(std::string t) { return {Kind::InvalidFormat, std::move(t)}; }
  static WbclError unsupported(std::string t) { return {Kind::Unsupported, std::move(t)}; }
  // "I/O error: ...", "Invalid format: ...", "Unexpected end of file", "Unsupported: ...".
  std::string message() const;
};

struct SpecIdInfo {
  std::vector<std::uint8_t> vendor_info;
  std::vector<std::pair<DigestAlgorithm, std::uint64_t>> algorithms;  // the known ones
  std::uint64_t spec_version_major = 0;
  std::uint64_t spec_version_minor = 0;
  std::uint8_t spec_errata = 0;
  std::vector<std::pair<std::uint16_t, std::uint64_t>> digest_sizes;  // every entry; the digest table
};

struct EventDigest {
  std::vector<std::uint8_t> digest;
  DigestAlgorithm algorithm = DigestAlgorithm::Sha256;
};

struct WbclEventData {
  struct EfiVariable {
    EfiVariableData variable;
  };
  struct BootApplication {
    std::vector<std::uint8_t> bytes;
  };
  struct Raw {
    std::vector<std::uint8_t> bytes;
  };
  std::variant<EfiVariable, BootApplication, Raw> value;
};

struct WbclEvent {
  std::vector<EventDigest> digests;
  WbclEventData event_data;
  TcgEventType event_type;
  std::uint32_t pcr_index = 0;
};

using WbclRecord = std::variant<SpecIdInfo, WbclEvent>;
using WbclItem = std::expected<WbclRecord, WbclError>;

// A stream of record items; `next` gives nothing once the stream has ended.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual std::optional<WbclItem> next() = 0;
};

// The Spec ID event's data as SpecIdInfo: a short record or a wrong signature is InvalidFormat
// ("Binary parse error: ..."), an I/O failure without context Io.
std::expected<SpecIdInfo, WbclError> read_spec_id_info(std::span<const std::uint8_t> event_data);

class WbclRecordStream final : public RecordSource {
 public:
  explicit WbclRecordStream(std::unique_ptr<ByteSource> source) : reader_(std::move(source)) {}
  std::optional<WbclItem> next() override;

 private:
  std::optional<WbclItem> examine_start();
  std::optional<WbclItem> fail(WbclError e) {
    finished_ = true;
    return std::unexpected(std::move(e));
  }

  BufferedReader reader_;
  std::optional<std::vector<std::pair<std::uint16_t, std::uint64_t>>> digest_table_;
  bool spec_id_seen_ = false;
  bool finished_ = false;
  bool start_examined_ = false;
};

}  // namespace qnl_wbcl
