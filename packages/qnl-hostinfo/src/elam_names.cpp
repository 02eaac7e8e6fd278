// The pieces of the ELAM collector that only look at names and digests: the vendor table, driver
// file names and record digests.

#include <array>

#include "foundation/crypto_vocabulary.hpp"
#include "qnl_hostinfo/windows_elam.hpp"
#include "qnl_posture_evidence/unicode_lower.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_hostinfo {

namespace {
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
