#include "qnl_hostinfo/bitlocker_boot_log.hpp"

#include "proxy_utils/log.hpp"
#include "qnl_wbcl/replay.hpp"
#include "qnl_wbcl/streaming.hpp"

namespace qnl_hostinfo {

namespace {
namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_bitlocker";

HostCollectorError platform(std::string text) {
  return HostCollectorError::with_text(HostCollectorError::Kind::Platform, std::move(text));
}
}  // namespace

std::expected<bool, HostCollectorError> scan_bitlocker_unlock_event(qnl_platform::Machine& machine) {
  auto dir = qnl_wbcl::measured_boot_logs_dir(machine.system());
  if (!dir) return std::unexpected(platform(dir.error()));
  TLOG_DEBUG(kTarget, "Scanning WBCL for BitLocker unlock event", log::field("path", *dir));
  auto stream = qnl_wbcl::stream_current_boot_wbcl(machine, *dir);
  if (!stream) return std::unexpected(platform("WBCL streaming failed: " + stream.error()));
  while (auto item = (*stream)->next()) {
    if (!*item) return std::unexpected(platform("WBCL record parse error: " + item->error().message()));
    const auto* e = std::get_if<qnl_wbcl::WbclEvent>(&**item);
    if (e && e->pcr_index == 11 && e->event_type.raw == qnl_tcg::kEvIpl) {
      TLOG_DEBUG(kTarget, "Found BitLocker unlock event (EV_IPL on PCR 11)");
      return true;
    }
  }
  TLOG_DEBUG(kTarget, "No BitLocker unlock event found in WBCL");
  return false;
}

std::expected<std::vector<PcrBankEntry>, HostCollectorError> read_wbcl_pcr_entries(qnl_platform::Machine& machine) {
  TLOG_DEBUG(kTarget, "Reading TPM PCRs from WBCL");
  auto dir = qnl_wbcl::measured_boot_logs_dir(machine.system());
  if (!dir) return std::unexpected(platform("WBCL path unavailable: " + dir.error()));
  TLOG_DEBUG(kTarget, "Replaying WBCL to compute PCR values", log::field("path", *dir));
  auto stream = qnl_wbcl::stream_current_boot_wbcl(machine, *dir);
  if (!stream) return std::unexpected(platform("WBCL streaming failed: " + stream.error()));
  auto pcrs = qnl_wbcl::replay_pcrs(**stream, qnl_wbcl::DigestAlgorithm::Sha256);
  if (!pcrs) return std::unexpected(platform("WBCL PCR replay failed: " + pcrs.error()));
  TLOG_DEBUG(kTarget, "Successfully replayed PCR values from WBCL", log::field("pcr_count", pcrs->size()));
  std::vector<PcrBankEntry> out;
  if (pcrs->size() > 7 && !(*pcrs)[7].empty()) {
    out.push_back({"sha256", 7});
    TLOG_DEBUG(kTarget, "Extracted PCR 7 (Secure Boot)", log::field("pcr_index", 7), log::field("digest_len", (*pcrs)[7].size()));
  }
  if (pcrs->size() > 11 && !(*pcrs)[11].empty()) {
    out.push_back({"sha256", 11});
    TLOG_DEBUG(kTarget, "Extracted PCR 11 (BitLocker)", log::field("pcr_index", 11),
               log::field("digest_len", (*pcrs)[11].size()));
  }
  return out;
}

}  // namespace qnl_hostinfo
