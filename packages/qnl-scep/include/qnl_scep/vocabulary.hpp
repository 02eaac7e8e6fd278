#pragma once
// The words SCEP messages are written in: object identifiers, the transaction identifier and
// hex forms of digests and nonces.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "foundation/der.hpp"

namespace qnl_scep {

namespace oid {
using Arcs = std::span<const std::uint64_t>;
inline constexpr std::array<std::uint64_t, 7> kData{1, 2, 840, 113549, 1, 7, 1};
inline constexpr std::array<std::uint64_t, 7> kSignedData{1, 2, 840, 113549, 1, 7, 2};
inline constexpr std::array<std::uint64_t, 7> kEnvelopedData{1, 2, 840, 113549, 1, 7, 3};
inline constexpr std::array<std::uint64_t, 7> kContentType{1, 2, 840, 113549, 1, 9, 3};
inline constexpr std::array<std::uint64_t, 7> kMessageDigest{1, 2, 840, 113549, 1, 9, 4};
inline constexpr std::array<std::uint64_t, 7> kChallengePassword{1, 2, 840, 113549, 1, 9, 7};
inline constexpr std::array<std::uint64_t, 7> kRsaEncryption{1, 2, 840, 113549, 1, 1, 1};
inline constexpr std::array<std::uint64_t, 7> kRsassaPss{1, 2, 840, 113549, 1, 1, 10};
inline constexpr std::array<std::uint64_t, 7> kSha256WithRsa{1, 2, 840, 113549, 1, 1, 11};
inline constexpr std::array<std::uint64_t, 9> kSha256{2, 16, 840, 1, 101, 3, 4, 2, 1};
inline constexpr std::array<std::uint64_t, 9> kAes128Cbc{2, 16, 840, 1, 101, 3, 4, 1, 2};
inline constexpr std::array<std::uint64_t, 9> kAes256Cbc{2, 16, 840, 1, 101, 3, 4, 1, 42};
inline constexpr std::array<std::uint64_t, 7> kEcdsaWithSha256{1, 2, 840, 10045, 4, 3, 2};
inline constexpr std::array<std::uint64_t, 7> kEcdsaWithSha384{1, 2, 840, 10045, 4, 3, 3};
inline constexpr std::array<std::uint64_t, 8> kMessageType{2, 16, 840, 1, 113733, 1, 9, 2};
inline constexpr std::array<std::uint64_t, 8> kPkiStatus{2, 16, 840, 1, 113733, 1, 9, 3};
inline constexpr std::array<std::uint64_t, 8> kFailInfo{2, 16, 840, 1, 113733, 1, 9, 4};
inline constexpr std::array<std::uint64_t, 8> kSenderNonce{2, 16, 840, 1, 113733, 1, 9, 5};
inline constexpr std::array<std::uint64_t, 8> kRecipientNonce{2, 16, 840, 1, 113733, 1, 9, 6};
inline constexpr std::array<std::uint64_t, 8> kTransactionId{2, 16, 840, 1, 113733, 1, 9, 7};
}  // namespace oid

// The DER of an identifier of the table above (they are all well formed).
foundation::Bytes oid_der(oid::Arcs arcs);
bool oid_equals(std::span<const std::uint64_t> a, oid::Arcs b);

// The PKCSReq message type, as written in the messageType attribute.
inline constexpr std::string_view kMessageTypePkcsReq = "19";

// SHA-256 of the bytes.
foundation::Bytes sha256(foundation::ByteView bytes);
// Lower-case hex, two digits per byte, no separators.
std::string lower_hex(foundation::ByteView bytes);
// The transaction identifier form: 64 lower-case hex digits of SHA-256 over the bytes (the
// device key's SubjectPublicKeyInfo).
std::string sha256_hex(foundation::ByteView bytes);

}  // namespace qnl_scep
