#include "qnl_wbcl/replay.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace qnl_wbcl {

namespace {

const EVP_MD* md_of(DigestAlgorithm a) {
  switch (a) {
    case DigestAlgorithm::Sha1: return EVP_sha1();
    case DigestAlgorithm::Sha256: return EVP_sha256();
    case DigestAlgorithm::Sha384: return EVP_sha384();
    case DigestAlgorithm::Sha512: return EVP_sha512();
    case DigestAlgorithm::Sm3_256: return EVP_sm3();
    case DigestAlgorithm::Sha3_256: return EVP_sha3_256();
    case DigestAlgorithm::Sha3_384: return EVP_sha3_384();
    case DigestAlgorithm::Sha3_512: return EVP_sha3_512();
    default: return nullptr;
  }
}

}  // namespace

std::size_t bank_digest_size(DigestAlgorithm a) {
  switch (a) {
    case DigestAlgorithm::Sha1: return 20;
    case DigestAlgorithm::Sha256:
    case DigestAlgorithm::Sm3_256:
    case DigestAlgorithm::Sha3_256: return 32;
    case DigestAlgorithm::Sha384:
    case DigestAlgorithm::Sha3_384: return 48;
    case DigestAlgorithm::Sha512:
    case DigestAlgorithm::Sha3_512: return 64;
    default: return 0;
  }
}

std::expected<std::vector<std::uint8_t>, std::string> openssl_digest(DigestAlgorithm a,
                                                                     std::span<const std::uint8_t> data) {
  const EVP_MD* md = md_of(a);
  if (!md) return std::unexpected("digest algorithm " + std::string(foundation::debug_name(a)) + " is not available");
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1)
    return std::unexpected("digest " + std::string(foundation::debug_name(a)) + " failed");
  out.resize(len);
  return out;
}

std::expected<std::vector<std::vector<std::uint8_t>>, std::string> replay_pcrs(RecordSource& stream,
                                                                               DigestAlgorithm bank,
                                                                               const DigestFunction& digest) {
  const std::size_t size = bank_digest_size(bank);
  if (size == 0) return std::unexpected("no PCR bank for " + std::string(foundation::debug_name(bank)));
  std::vector<std::vector<std::uint8_t>> pcrs(24, std::vector<std::uint8_t>(size, 0));
  while (auto item = stream.next()) {
    if (!*item) return std::unexpected(item->error().message());
    const auto* event = std::get_if<WbclEvent>(&**item);
    if (!event || event->event_type.raw == qnl_tcg::kEvNoAction) continue;
    std::uint32_t i = event->pcr_index;
    if (i > kMaxPcrIndex)
      return std::unexpected("PCR index " + std::to_string(i) + " is above the highest PCR index " +
                             std::to_string(kMaxPcrIndex));
    if (i >= pcrs.size()) pcrs.resize(i + 1, std::vector<std::uint8_t>(size, 0));
    auto d = std::find_if(event->digests.begin(), event->digests.end(),
                          [&](const EventDigest& e) { return e.algorithm == bank; });
    if (d == event->digests.end())
      return std::unexpected("Missing digest for algorithm " + std::string(foundation::debug_name(bank)) + " at PCR " +
                             std::to_string(i));
    std::vector<std::uint8_t> input = pcrs[i];
    input.insert(input.end(), d->digest.begin(), d->digest.end());
    auto next = digest(bank, input);
    if (!next) return std::unexpected(std::move(next.error()));
    std::copy_n(next->begin(), std::min(size, next->size()), pcrs[i].begin());
  }
  return pcrs;
}

}  // namespace qnl_wbcl
