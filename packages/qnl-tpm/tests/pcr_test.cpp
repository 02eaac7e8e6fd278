// PCR selections from PCR numbers, and the PCR and hash-algorithm conversions.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <numeric>

#include "qnl_tpm/pcr.hpp"

namespace {

using namespace qnl_tpm;
using foundation::KeyProviderError;
using Variant = KeyProviderError::Variant;

TEST(PcrSelection, FromIndices) {
  struct Case {
    DigestAlgorithm bank;
    std::vector<std::uint32_t> indices;
    bool strict;
    std::array<std::uint8_t, 3> bitmap;  // when it succeeds
    std::optional<Variant> error;
    std::string text;
  };
  const Case cases[] = {
      {DigestAlgorithm::Sha256, {0, 7}, true, {0x81, 0, 0}, {}, ""},
      {DigestAlgorithm::Sha256, {0, 7}, false, {0x81, 0, 0}, {}, ""},
      {DigestAlgorithm::Sha256, {7, 0, 7}, true, {0x81, 0, 0}, {}, ""},
      {DigestAlgorithm::Sha1, {23}, true, {0, 0, 0x80}, {}, ""},
      {DigestAlgorithm::Sha256, {}, true, {0, 0, 0}, {}, ""},
      {DigestAlgorithm::Sha256, {32}, false, {0, 0, 0}, {}, ""},
      {DigestAlgorithm::Sha256, {32}, true, {}, Variant::InvalidArgument, "pcr index > 31"},
      {DigestAlgorithm::Sha224, {40}, true, {}, Variant::InvalidArgument, "pcr index > 31"},
      {DigestAlgorithm::Sha224, {0}, true, {}, Variant::UnsupportedExtension, "unsupported bank Sha224"},
      {DigestAlgorithm::None, {0}, false, {}, Variant::UnsupportedExtension, "unsupported bank None"},
      {DigestAlgorithm::Sha256, {24}, true, {}, Variant::AttestationFailure,
       "pcr selection build: PCR 24 does not fit a selection of 3 octets"},
      {DigestAlgorithm::Sha256, {3, 31}, false, {}, Variant::AttestationFailure,
       "pcr selection build: PCR 31 does not fit a selection of 3 octets"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.indices) + (c.strict ? " strict" : ""));
    auto sel = pcr_selection_from_indices(c.bank, c.indices, c.strict);
    if (c.error) {
      ASSERT_FALSE(sel.has_value());
      EXPECT_EQ(sel.error().variant(), *c.error);
      EXPECT_EQ(sel.error().text(), c.text);
      continue;
    }
    ASSERT_TRUE(sel.has_value()) << sel.error().text();
    ASSERT_EQ(sel->value.count, 1u);
    const auto& e = sel->value.pcrSelections[0];
    EXPECT_EQ(e.hash, tpm_alg_id(*to_tpm_hash_algorithm(c.bank)));
    EXPECT_EQ(e.sizeofSelect, 3);
    EXPECT_EQ(e.pcrSelect[0], c.bitmap[0]);
    EXPECT_EQ(e.pcrSelect[1], c.bitmap[1]);
    EXPECT_EQ(e.pcrSelect[2], c.bitmap[2]);
  }
}

TEST(PcrSelection, SlotsAndHashConversions) {
  EXPECT_EQ(*pcr_index_to_slot(0), 1u);
  EXPECT_EQ(*pcr_index_to_slot(7), 0x80u);
  EXPECT_EQ(*pcr_index_to_slot(31), 0x80000000u);
  ASSERT_FALSE(pcr_index_to_slot(32).has_value());
  EXPECT_EQ(pcr_index_to_slot(32).error().message(), "PCR index 32 out of range (0-31)");

  for (DigestAlgorithm d : {DigestAlgorithm::Sha1, DigestAlgorithm::Sha256, DigestAlgorithm::Sha384,
                            DigestAlgorithm::Sha512, DigestAlgorithm::Sm3_256, DigestAlgorithm::Sha3_256,
                            DigestAlgorithm::Sha3_384, DigestAlgorithm::Sha3_512}) {
    auto h = algorithm_code_index(d);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(*algorithm_code_from_index(*h), d);
  }
  for (auto [d, name] : {std::pair{DigestAlgorithm::None, "None"}, {DigestAlgorithm::Sha224, "Sha224"},
                         {DigestAlgorithm::Streebog256, "Streebog256"}, {DigestAlgorithm::Streebog512, "Streebog512"},
                         {DigestAlgorithm::Md5, "Md5"}, {DigestAlgorithm::Sha3_224, "Sha3_224"}}) {
    auto h = algorithm_code_index(d);
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error().message(), std::string("Unsupported digest algorithm: ") + name);
  }
  ASSERT_FALSE(algorithm_code_from_index(TpmHashAlgorithm::Null).has_value());
  EXPECT_EQ(algorithm_code_from_index(TpmHashAlgorithm::Null).error().message(), "Unsupported hashing algorithm: Null");
}

}  // namespace
