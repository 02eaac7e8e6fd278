#include "qnl_wire/text_helpers.hpp"

#include <charconv>

namespace qnl_wire {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

template <class F>
void for_each_piece(std::string_view text, char separator, F&& f) {
  std::size_t start = 0;
  while (true) {
    std::size_t sep = text.find(separator, start);
    f(text.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    if (sep == std::string_view::npos) return;
    start = sep + 1;
  }
}

}  // namespace

std::vector<std::uint32_t> parse_u32_list(std::string_view text) {
  std::vector<std::uint32_t> out;
  for_each_piece(text, ',', [&](std::string_view piece) {
    piece = trim(piece);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return;
    for (char c : piece) {
      if (c < '0' || c > '9') return;
    }
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (ec == std::errc() && p == piece.data() + piece.size()) out.push_back(v);
  });
  return out;
}

std::vector<std::string> lowercase_names(std::span<const std::string> names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    std::string s = n;
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> split_trimmed(std::string_view text, char separator) {
  std::vector<std::string> out;
  for_each_piece(text, separator, [&](std::string_view piece) { out.emplace_back(trim(piece)); });
  return out;
}

std::vector<std::string> split_dns_identifiers(std::string_view text, char separator) {
  std::vector<std::string> out;
  for_each_piece(text, separator, [&](std::string_view piece) {
    if (!piece.empty()) out.emplace_back(trim(piece));
  });
  return out;
}

std::vector<std::uint32_t> pcr_slots_in_range(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> out;
  for (std::uint64_t i = first; i <= last && i <= 31; ++i) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

std::vector<FlaggedRef> collect_flagged_refs(std::span<const FlaggedRef> table, std::uint64_t value) {
  std::vector<FlaggedRef> out;
  for (const auto& e : table) {
    if ((value & e.bits) == e.bits) out.push_back(e);
  }
  return out;
}

}  // namespace qnl_wire
