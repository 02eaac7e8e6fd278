#pragma once
// The SIPA events of the Windows boot manager, the data of its EV_EVENT_TAG records: a sequence
// of (type, size, body) events, where a trust boundary contains further events and an ELAM or
// loaded-module aggregation describes one early-launch driver or one boot module.
//
//   for (const SipaEntry& e : parse_sipa_entries(raw_event_data))
//     if (e.path) ...   // "\Windows\System32\drivers\WdBoot.sys"
//
// The data is outside input: the walk stops at the first event that runs past its container,
// and containers nested deeper than kMaxSipaContainerDepth are passed over.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qnl_wbcl {

// One decoded aggregation: an ELAM entry (its registry key name and measured data) or a
// loaded-module entry (file path, name, Authenticode hash).
struct SipaEntry {
  std::optional<std::string> path;
  std::optional<std::string> name;
  std::optional<std::vector<std::uint8_t>> data;
  bool is_elam = false;
  friend bool operator==(const SipaEntry&, const SipaEntry&) = default;
};

// Trust boundaries nested deeper than this are passed over (with a debug event).
inline constexpr int kMaxSipaContainerDepth = 8;

// The entries of a record's SIPA data, in order; malformed data ends the walk, keeping what was
// decoded before. Never fails.
std::vector<SipaEntry> parse_sipa_entries(std::span<const std::uint8_t> data);

// UTF-16LE up to the first zero unit; nothing for fewer than 4 bytes, an empty text or an
// unpaired surrogate (the last with a debug event).
std::optional<std::string> decode_sipa_utf16(std::span<const std::uint8_t> data);

}  // namespace qnl_wbcl
