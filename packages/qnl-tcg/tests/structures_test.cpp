// The event log structures: field frames, the cursor going back on failure, the signature
// check, event types and algorithm identifiers.

#include <gtest/gtest.h>

#include "qnl_tcg/structures.hpp"

namespace {

using namespace qnl_tcg;
using Bytes = std::vector<std::uint8_t>;

Bytes spec_id(std::uint32_t algorithms, const Bytes& table, std::uint8_t vendor_size, const Bytes& vendor,
              std::string_view signature = std::string_view("Spec ID Event03\0", 16)) {
  Bytes b(signature.begin(), signature.end());
  b.resize(16, 0);
  b.insert(b.end(), {0, 0, 0, 0, 0, 2, 0, 2});
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(algorithms >> (8 * i)));
  b.insert(b.end(), table.begin(), table.end());
  b.push_back(vendor_size);
  b.insert(b.end(), vendor.begin(), vendor.end());
  return b;
}

TEST(TcgStructures, SpecIdRecordFailuresNameTheirFields) {
  struct Case {
    Bytes bytes;
    std::string rendered;
  } cases[] = {
      {{}, "failed to fill whole buffer (While parsing field 'signature' in TcgSpecIdRecord)"},
      {spec_id(3, {0x04, 0, 20, 0, 0x0B, 0, 32, 0, 0x0C}, 0, {}),  // the third entry lacks a byte
       "failed to fill whole buffer (While parsing field 'digest_size' in TcgAlgorithmSize; While parsing field "
       "'digest_sizes' in TcgSpecIdRecord)"},
      {spec_id(0xFFFFFFFF, {0x04, 0, 20, 0}, 0, {}),
       "failed to fill whole buffer (While parsing field 'algorithm_id' in TcgAlgorithmSize; While parsing field "
       "'digest_sizes' in TcgSpecIdRecord)"},
      {spec_id(0, {}, 8, {1, 2, 3, 4, 5}),
       "not enough bytes in reader (While parsing field 'vendor_info' in TcgSpecIdRecord)"},
      {spec_id(0, {}, 0, {}, std::string_view("Spec ID EvenT03\0", 16)),
       "assertion failed: `signature.starts_with(b\"Spec ID Event\")` at position 0"},
  };
  for (const auto& c : cases) {
    ByteCursor cur(c.bytes);
    auto r = TcgSpecIdRecord::read(cur);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().render(), c.rendered);
    EXPECT_EQ(cur.position(), 0u);  // back where the structure began
  }
}

TEST(TcgStructures, SpecIdRecordReads) {
  for (std::string_view sig : {std::string_view("Spec ID Event03\0", 16), std::string_view("Spec ID Eventxyz", 16)}) {
    Bytes b = spec_id(2, {0x04, 0, 20, 0, 0x0B, 0, 32, 0}, 2, {0xAA, 0xBB}, sig);
    b.push_back(0xEE);  // bytes after the vendor information are not read
    ByteCursor cur(b);
    auto r = TcgSpecIdRecord::read(cur);
    ASSERT_TRUE(r) << r.error().render();
    EXPECT_EQ(r->digest_sizes, (std::vector<TcgAlgorithmSize>{{0x0004, 20}, {0x000B, 32}}));
    EXPECT_EQ(r->vendor_info, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(r->spec_version_major, 2);
    EXPECT_EQ(cur.position(), b.size() - 1);
  }
  Bytes empty = spec_id(0, {}, 0, {});
  ByteCursor cur(empty);
  auto r = TcgSpecIdRecord::read(cur);
  ASSERT_TRUE(r);
  EXPECT_EQ(empty.size(), 29u);
  EXPECT_TRUE(r->digest_sizes.empty() && r->vendor_info.empty());
}

TEST(TcgStructures, HeadersAndCursor) {
  Bytes b{7, 0, 0, 0, 0x01, 0, 0, 0x80, 2, 0, 0, 0, 0x0B};
  ByteCursor cur(b);
  auto h = TcgPcrEvent2Header::read(cur);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->pcr_index, 7u);
  EXPECT_EQ(h->event_type, 0x80000001u);
  EXPECT_EQ(h->digest_count, 2u);
  auto ha = TcgTpmtHaHeader::read(cur);
  ASSERT_FALSE(ha);  // one byte left
  EXPECT_EQ(ha.error().render(), "failed to fill whole buffer (While parsing field 'hash_alg' in TcgTpmtHaHeader)");
  EXPECT_EQ(cur.position(), 12u);
  Bytes v1(31, 0);
  ByteCursor c1(v1);
  EXPECT_EQ(TcgPcrEventV1Header::read(c1).error().render(),
            "failed to fill whole buffer (While parsing field 'event_data_size' in TcgPcrEventV1Header)");
}

TEST(TcgVocabulary, EventTypesAndAlgorithms) {
  EXPECT_EQ(TcgEventType::from_raw(0x80000003).kind, TcgEventType::Kind::EvEfiBootServicesApplication);
  EXPECT_EQ(TcgEventType::from_raw(0x80000003).name(), "EV_EFI_BOOT_SERVICES_APPLICATION");
  for (std::uint32_t raw : {0x8000000Cu, 2u, 0x12u, 0x80000000u, 0x800000E1u}) {
    auto t = TcgEventType::from_raw(raw);
    EXPECT_EQ(t.kind, TcgEventType::Kind::Unknown);
    EXPECT_EQ(t.raw, raw);
  }
  EXPECT_EQ(TcgEventType::from_raw(2).name(), "Unknown(0x00000002)");
  EXPECT_EQ(digest_algorithm_from_tcg(0x000B), DigestAlgorithm::Sha256);
  EXPECT_EQ(digest_algorithm_from_tcg(0x00FF).error(), "Unknown TCG algorithm ID: 0x00ff");
  using Table = std::vector<std::pair<std::uint16_t, std::uint64_t>>;
  EXPECT_EQ(tcg_digest_length(0x000B, std::nullopt), 32u);
  EXPECT_EQ(tcg_digest_length(0x0014, std::nullopt), std::nullopt);
  EXPECT_EQ(tcg_digest_length(0x0014, Table{{0x0014, 32}}), 32u);
  EXPECT_EQ(tcg_digest_length(0x000B, Table{{0x000B, 40}, {0x000B, 32}}), 40u);  // the first entry holds
  EXPECT_EQ(tcg_digest_length(0x0012, Table{{0x000B, 32}}), 32u);               // built-in when not listed
}

}  // namespace
