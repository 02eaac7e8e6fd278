#include "qnl_hostinfo/collector_support.hpp"

#include "qnl_posture_evidence/unicode_lower.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_hostinfo {

std::vector<std::pair<std::string, std::string>> pair_with_lowercase(const std::vector<std::string>& texts) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.emplace_back(t, qnl_posture_evidence::unicode_lower(t));
  return out;
}

std::vector<std::string> mac_bytes_to_hex(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> out;
  out.reserve(bytes.size());
  for (auto b : bytes) out.push_back(qnl_wire::hex_encode(std::span<const std::uint8_t>(&b, 1)));
  return out;
}

std::vector<std::string> numbers_to_decimal_texts(const std::vector<std::uint64_t>& numbers) {
  std::vector<std::string> out;
  out.reserve(numbers.size());
  for (auto n : numbers) out.push_back(std::to_string(n));
  return out;
}

}  // namespace qnl_hostinfo
