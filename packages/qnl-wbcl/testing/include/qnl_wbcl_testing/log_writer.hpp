#pragma once
// Boot logs written by the project for its tests (TCG PC Client crypto-agile format):
//
//   qnl_wbcl_testing::LogWriter w({{0x0004, 20}, {0x000B, 32}});     // Spec ID: SHA-1, SHA-256
//   w.event(0, 0x00000008, bytes_of("1.0"));                          // digests of the data
//   w.event(7, 0x80000001, efi_variable_data(kEfiGlobalGuid, u"SecureBoot", {0x01}));
//   std::vector<std::uint8_t> log = w.bytes();
//
// Digests are computed with OpenSSL for every algorithm of the Spec ID table it knows; an
// algorithm it does not know gets a digest of zero bytes of the table's size.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qnl_wbcl_testing {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// UTF-16LE with a terminating zero unit.
inline Bytes utf16z(std::u16string_view s) {
  Bytes b;
  for (char16_t c : s) put16(b, static_cast<std::uint16_t>(c));
  put16(b, 0);
  return b;
}

// One SIPA event of the Windows boot manager's measurements (type, size, body), the data of an
// EV_EVENT_TAG record being a sequence of them.
inline Bytes sipa_event(std::uint32_t type, const Bytes& body) {
  Bytes b;
  put32(b, type);
  put32(b, static_cast<std::uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
inline constexpr std::uint32_t kSipaTrustBoundary = 0x40010001, kSipaElamAggregation = 0x40010002,
                               kSipaLoadedModule = 0x40010003, kSipaElamKeyName = 0x00090001,
                               kSipaElamMeasured = 0x00090004, kSipaFilePath = 0x00070001,
                               kSipaModuleName = 0x0007000D, kSipaAuthenticodeHash = 0x00070004;

inline Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// A loaded-module aggregation: the file path and, when given, the Authenticode hash.
inline Bytes sipa_loaded_module(std::u16string_view path, const Bytes& hash = {}) {
  Bytes body = sipa_event(kSipaFilePath, utf16z(path));
  if (!hash.empty()) body = concat(body, sipa_event(kSipaAuthenticodeHash, hash));
  return sipa_event(kSipaLoadedModule, body);
}
// An ELAM aggregation: the driver's registry key name and, when given, its measured data.
inline Bytes sipa_elam(std::u16string_view key, const Bytes& measured = {}) {
  Bytes body = sipa_event(kSipaElamKeyName, utf16z(key));
  if (!measured.empty()) body = concat(body, sipa_event(kSipaElamMeasured, measured));
  return sipa_event(kSipaElamAggregation, body);
}
inline Bytes sipa_boundary(const Bytes& inside) { return sipa_event(kSipaTrustBoundary, inside); }

// The EFI global-variable GUID as firmware stores it (the first three fields little-endian).
inline constexpr std::array<std::uint8_t, 16> kEfiGlobalGuidStored{0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11,
                                                                   0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C};
// EFI_IMAGE_SECURITY_DATABASE_GUID (d719b2cb-3d3a-4596-a3bc-dad00e67656f), stored.
inline constexpr std::array<std::uint8_t, 16> kImageSecurityGuidStored{0xCB, 0xB2, 0x19, 0xD7, 0x3A, 0x3D, 0x96, 0x45,
                                                                       0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F};

// UEFI_VARIABLE_DATA: GUID (stored order), name length, data length, UTF-16LE name, data.
inline Bytes efi_variable_data(const std::array<std::uint8_t, 16>& guid, std::u16string_view name, const Bytes& data) {
  Bytes b(guid.begin(), guid.end());
  put64(b, name.size());
  put64(b, data.size());
  for (char16_t c : name) put16(b, static_cast<std::uint16_t>(c));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

inline std::optional<Bytes> openssl_hash(std::uint16_t alg, const Bytes& data) {
  const EVP_MD* md = alg == 0x0004   ? EVP_sha1()
                     : alg == 0x000B ? EVP_sha256()
                     : alg == 0x000C ? EVP_sha384()
                     : alg == 0x000D ? EVP_sha512()
                                     : nullptr;
  if (!md) return std::nullopt;
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  out.resize(len);
  return out;
}

class LogWriter {
 public:
  using Algorithms = std::vector<std::pair<std::uint16_t, std::uint16_t>>;  // id, digest size

  // A log that begins with the Spec ID event of `algorithms` (unless `spec_id` is false: then
  // the events use `algorithms` without announcing them).
  explicit LogWriter(Algorithms algorithms, bool spec_id = true, Bytes vendor_info = {})
      : algorithms_(std::move(algorithms)) {
    if (!spec_id) return;
    Bytes rec = bytes_of("Spec ID Event03");
    rec.push_back(0);
    put32(rec, 0);      // platform class
    rec.push_back(0);   // minor
    rec.push_back(2);   // major
    rec.push_back(0);   // errata
    rec.push_back(2);   // uintn size
    put32(rec, static_cast<std::uint32_t>(algorithms_.size()));
    for (auto [id, size] : algorithms_) {
      put16(rec, id);
      put16(rec, size);
    }
    rec.push_back(static_cast<std::uint8_t>(vendor_info.size()));
    rec.insert(rec.end(), vendor_info.begin(), vendor_info.end());
    v1_event(0, 0x00000003, rec);
  }

  // An old-format event (32-byte header with a zero SHA-1 digest).
  LogWriter& v1_event(std::uint32_t pcr, std::uint32_t type, const Bytes& data) {
    put32(out_, pcr);
    put32(out_, type);
    out_.insert(out_.end(), 20, 0);
    put32(out_, static_cast<std::uint32_t>(data.size()));
    out_.insert(out_.end(), data.begin(), data.end());
    return *this;
  }

  // A crypto-agile event with a digest of `data` in every algorithm of the table.
  LogWriter& event(std::uint32_t pcr, std::uint32_t type, const Bytes& data) {
    std::vector<std::pair<std::uint16_t, Bytes>> digests;
    for (auto [id, size] : algorithms_) {
      auto h = openssl_hash(id, data);
      Bytes d = h && h->size() == size ? *h : Bytes(size, 0);
      digests.emplace_back(id, std::move(d));
    }
    return event_with(pcr, type, digests, data);
  }

  // A crypto-agile event with the digests given.
  LogWriter& event_with(std::uint32_t pcr, std::uint32_t type,
                        const std::vector<std::pair<std::uint16_t, Bytes>>& digests, const Bytes& data) {
    put32(out_, pcr);
    put32(out_, type);
    put32(out_, static_cast<std::uint32_t>(digests.size()));
    for (const auto& [id, d] : digests) {
      put16(out_, id);
      out_.insert(out_.end(), d.begin(), d.end());
    }
    put32(out_, static_cast<std::uint32_t>(data.size()));
    out_.insert(out_.end(), data.begin(), data.end());
    return *this;
  }

  // Raw bytes appended as they are (for damaged logs).
  LogWriter& raw(const Bytes& b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }

  const Bytes& bytes() const { return out_; }

 private:
  Algorithms algorithms_;
  Bytes out_;
};

}  // namespace qnl_wbcl_testing
