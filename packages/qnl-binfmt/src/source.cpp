#include <algorithm>
#include <cstring>

#include "qnl_binfmt/image.hpp"

namespace qnl_binfmt {

std::expected<std::size_t, std::string> MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset >= bytes_.size()) return 0;
  auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - offset));
  std::memcpy(out.data(), bytes_.data() + offset, n);
  return n;
}

std::expected<std::size_t, std::string> WindowSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset >= size_) return 0;
  auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
  return inner_.read_at(offset_ + offset, out.first(n));
}

std::expected<std::vector<std::uint8_t>, std::string> read_bytes(Source& src, std::uint64_t offset, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::size_t have = 0;
  while (have < n) {
    auto got = src.read_at(offset + have, std::span(out).subspan(have));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    have += *got;
  }
  out.resize(have);
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> read_head(Source& src) { return read_bytes(src, 0, kHeadBytes); }

}  // namespace qnl_binfmt
