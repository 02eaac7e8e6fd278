#pragma once
// Small list and text helpers: each returns a new list in input order and never fails.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qnl_wire {

// "7, +8,,x,4294967296,9" gives 7, 8, 9: pieces between commas, trimmed; empty pieces and
// pieces that are not an unsigned 32-bit decimal number (optional "+", digits only) are dropped.
std::vector<std::uint32_t> parse_u32_list(std::string_view text);

// A copy with A-Z turned into a-z (every other character unchanged).
std::vector<std::string> lowercase_names(std::span<const std::string> names);

// The pieces between separators, each trimmed of white space, empty pieces included.
std::vector<std::string> split_trimmed(std::string_view text, char separator);

// The pieces between separators that are not empty before trimming, each trimmed.
std::vector<std::string> split_dns_identifiers(std::string_view text, char separator);

// The PCR indexes of an inclusive range in ascending order, leaving out those above 31.
std::vector<std::uint32_t> pcr_slots_in_range(std::uint32_t first, std::uint32_t last);

// One entry of a flag table.
struct FlaggedRef {
  std::uint64_t bits;
  std::string_view name;
};
// The entries whose bits are all set in `value`, in table order.
std::vector<FlaggedRef> collect_flagged_refs(std::span<const FlaggedRef> table, std::uint64_t value);

// The records whose identifier, written as text up to its first "-", equals `short_id` (the
// whole first group: a prefix of it selects nothing). `id_text` gives a record's identifier text.
template <class R, class IdText>
std::vector<R> filter_by_short_credential_id(const std::vector<R>& records, std::string_view short_id, IdText id_text) {
  std::vector<R> out;
  for (const auto& r : records) {
    std::string id = id_text(r);
    std::string_view first(id);
    first = first.substr(0, first.find('-'));
    if (first == short_id) out.push_back(r);
  }
  return out;
}

}  // namespace qnl_wire
