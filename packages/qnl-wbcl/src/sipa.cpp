#include "qnl_wbcl/sipa.hpp"

#include "proxy_utils/log.hpp"
#include "qnl_platform/utf16.hpp"

namespace qnl_wbcl {

namespace {
namespace log = proxy_utils::log;
// The ELAM collector reads these events; they carry its target.
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_elam";

constexpr std::uint32_t kTrustBoundary = 0x40010001;
constexpr std::uint32_t kElamAggregation = 0x40010002;
constexpr std::uint32_t kLoadedModuleAggregation = 0x40010003;
constexpr std::uint32_t kElamKeyName = 0x00090001;
constexpr std::uint32_t kElamMeasured = 0x00090004;
constexpr std::uint32_t kFilePath = 0x00070001;
constexpr std::uint32_t kModuleName = 0x0007000D;
constexpr std::uint32_t kAuthenticodeHash = 0x00070004;

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Calls `each(type, body)` for the (type, size, body) events of `data` while whole headers and
// bodies remain.
template <class F>
void walk(std::span<const std::uint8_t> data, F each) {
  std::size_t at = 0;
  while (data.size() - at >= 8) {
    std::uint32_t type = le32(data, at);
    std::uint32_t size = le32(data, at + 4);
    if (size > data.size() - at - 8) return;
    each(type, data.subspan(at + 8, size));
    at += 8 + static_cast<std::size_t>(size);
  }
}

SipaEntry aggregation(std::span<const std::uint8_t> body, bool elam) {
  SipaEntry e;
  e.is_elam = elam;
  walk(body, [&](std::uint32_t type, std::span<const std::uint8_t> value) {
    if (elam) {
      if (type == kElamKeyName) e.name = decode_sipa_utf16(value);
      if (type == kElamMeasured) e.data.emplace(value.begin(), value.end());
    } else {
      if (type == kFilePath) e.path = decode_sipa_utf16(value);
      if (type == kModuleName) e.name = decode_sipa_utf16(value);
      if (type == kAuthenticodeHash) e.data.emplace(value.begin(), value.end());
    }
  });
  return e;
}

void parse_into(std::span<const std::uint8_t> data, int depth, std::vector<SipaEntry>& out) {
  walk(data, [&](std::uint32_t type, std::span<const std::uint8_t> body) {
    if (type == kTrustBoundary) {
      if (depth + 1 > kMaxSipaContainerDepth) {
        TLOG_DEBUG(kTarget, "SIPA container nested too deep, skipped", log::field("depth", depth + 1),
                   log::field("size", body.size()));
        return;
      }
      parse_into(body, depth + 1, out);
    } else if (type == kElamAggregation || type == kLoadedModuleAggregation) {
      out.push_back(aggregation(body, type == kElamAggregation));
    }
  });
}

}  // namespace

std::vector<SipaEntry> parse_sipa_entries(std::span<const std::uint8_t> data) {
  std::vector<SipaEntry> out;
  parse_into(data, 0, out);
  return out;
}

std::optional<std::string> decode_sipa_utf16(std::span<const std::uint8_t> data) {
  if (data.size() < 4) return std::nullopt;
  std::u16string units;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    auto u = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (u == 0) break;
    units.push_back(u);
  }
  auto out = qnl_platform::utf16_to_string(units);
  if (!out) {
    TLOG_DEBUG(kTarget, "Failed to decode UTF-16 string in SIPA data", log::error(out.error()),
               log::field("data_len", data.size()));
    return std::nullopt;
  }
  if (out->empty()) return std::nullopt;
  return *out;
}

}  // namespace qnl_wbcl
