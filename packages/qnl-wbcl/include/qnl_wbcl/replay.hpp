#pragma once
// The PCR values a boot log leads to: each event (EV_NO_ACTION excepted) extended into its PCR
// in one bank, from 24 PCRs of zero bytes: PCR = H(PCR || digest).
//
//   auto pcrs = replay_pcrs(*stream, DigestAlgorithm::Sha256);
//   // "Missing digest for algorithm Sha256 at PCR 0" for a log of SHA-1 events only

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "qnl_wbcl/record_stream.hpp"

namespace qnl_wbcl {

// The highest PCR index a log may name; a higher one fails the replay instead of growing the
// array to it.
inline constexpr std::uint32_t kMaxPcrIndex = 1023;

using DigestFunction =
    std::function<std::expected<std::vector<std::uint8_t>, std::string>(DigestAlgorithm, std::span<const std::uint8_t>)>;
// The digest of a bank's algorithm through OpenSSL.
std::expected<std::vector<std::uint8_t>, std::string> openssl_digest(DigestAlgorithm a, std::span<const std::uint8_t> data);
// The digest size of a bank (20 for Sha1, 32 for Sha256, ...); 0 for an algorithm with no bank.
std::size_t bank_digest_size(DigestAlgorithm a);

std::expected<std::vector<std::vector<std::uint8_t>>, std::string> replay_pcrs(
    RecordSource& stream, DigestAlgorithm bank, const DigestFunction& digest = openssl_digest);

}  // namespace qnl_wbcl
