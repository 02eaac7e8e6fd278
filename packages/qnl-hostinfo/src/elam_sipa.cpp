// The pieces of the ELAM collector that only look at bytes and names: SIPA decoding, the vendor
// table, driver file names and record digests.

#include <array>

#include "foundation/crypto_vocabulary.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_elam.hpp"
#include "qnl_platform/utf16.hpp"
#include "qnl_wbcl/record_stream.hpp"
#include "qnl_posture_evidence/unicode_lower.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_hostinfo {

namespace {
namespace log = proxy_utils::log;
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

struct VendorRow {
  std::string_view vendor;
  std::array<std::string_view, 2> files;  // "" fills a row of one file
};
constexpr std::array<VendorRow, 12> kVendors{{
    {"defender", {"wdboot.sys", ""}},
    {"mc_afee", {"feelamk.sys", "mfehidk.sys"}},
    {"crowd_strike", {"csagent.sys", "csboot.sys"}},
    {"symantec", {"sysfer.sys", "symefa.sys"}},
    {"sentinel_one", {"sentinelelam.sys", ""}},
    {"kaspersky", {"klam.sys", "klelam.sys"}},
    {"trend_micro", {"tmelam.sys", ""}},
    {"sophos", {"savonaccess.sys", "hmpalert.sys"}},
    {"bitdefender", {"bdelam.sys", ""}},
    {"eset", {"eelam.sys", ""}},
    {"carbon_black", {"cbstream.sys", ""}},
    {"palo_alto", {"cytooldrv.sys", ""}},
}};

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

std::optional<std::string_view> lookup_elam_vendor(std::string_view name) {
  std::string lower = pe::unicode_lower(name);
  for (const auto& row : kVendors) {
    for (std::string_view file : row.files) {
      if (file.empty()) continue;
      if (lower.find(file) != std::string::npos || lower + ".sys" == file) return row.vendor;
    }
  }
  return std::nullopt;
}

std::string file_name_from_path(std::string_view path) {
  auto cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::vector<pe::ElamDigest> to_elam_digests(const std::vector<qnl_wbcl::EventDigest>& digests) {
  std::vector<pe::ElamDigest> out;
  out.reserve(digests.size());
  for (const auto& d : digests)
    out.push_back({std::string(foundation::to_string(d.algorithm)), qnl_wire::hex_encode(d.digest)});
  return out;
}

}  // namespace qnl_hostinfo
