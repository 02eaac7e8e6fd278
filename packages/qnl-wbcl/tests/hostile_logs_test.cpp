// Damaged logs end with an error item or quietly, never with a read past the bytes present: the
// committed hostile logs, and a sample log cut at every byte.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "qnl_wbcl/replay.hpp"

namespace {

using namespace qnl_wbcl;

std::vector<std::uint8_t> fixture(const std::string& name) {
  std::ifstream in(std::string(TARNU_SOURCE_DIR) + "/tests/fixtures/wbcl/" + name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// "SpecId", "Event", or the error's message, per item.
std::vector<std::string> items(std::vector<std::uint8_t> log) {
  WbclRecordStream s(memory_source(std::move(log)));
  std::vector<std::string> out;
  while (auto item = s.next()) {
    if (!*item) out.push_back(item->error().message());
    else out.push_back(std::holds_alternative<SpecIdInfo>(**item) ? "SpecId" : "Event");
  }
  return out;
}

TEST(HostileLogs, EachEndsWithItsOutcome) {
  struct Case {
    std::string file;
    std::vector<std::string> items;
  } cases[] = {
      {"hostile/digest-count-max.log",
       {"SpecId", "Invalid format: field 'digest_count' in TcgPcrEvent2Header is 4294967295, above the limit of 64"}},
      {"hostile/event-size-max.log",
       {"SpecId",
        "Invalid format: field 'event_data_size' in TcgPcrEvent2 is 4294967295, above the limit of 16777216"}},
      {"hostile/vendor-info-past-end.log",
       {"Invalid format: Binary parse error: not enough bytes in reader (While parsing field 'vendor_info' in "
        "TcgSpecIdRecord)"}},
      {"hostile/algorithms-max.log",
       {"Invalid format: Binary parse error: failed to fill whole buffer (While parsing field 'algorithm_id' in "
        "TcgAlgorithmSize; While parsing field 'digest_sizes' in TcgSpecIdRecord)"}},
      {"hostile/unknown-algorithm-before-spec-id.log", {"Unsupported: Unknown digest algorithm before SpecID: 0x0014"}},
      {"hostile/spec-id-past-end.log", {"I/O error: early eof"}},
      {"hostile/pcr-index-max.log", {"SpecId", "Event"}},
  };
  for (const auto& c : cases) EXPECT_EQ(items(fixture(c.file)), c.items) << c.file;
  WbclRecordStream s(memory_source(fixture("hostile/pcr-index-max.log")));
  EXPECT_EQ(replay_pcrs(s, DigestAlgorithm::Sha256).error(), "PCR index 4294967295 is above the highest PCR index 1023");
}

TEST(HostileLogs, CutAtEveryByte) {
  const auto full = fixture("sha1-sha256.log");
  ASSERT_GT(full.size(), 1000u);
  const auto all = items(full);
  const std::size_t spec_id_end = 32 + 37;  // the Spec ID event of two algorithms, no vendor bytes
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    auto got = items(std::vector<std::uint8_t>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
    if (cut < 48) {
      // Too short to be examined for a Spec ID: read as events from the first byte, quietly.
      for (const auto& i : got) EXPECT_TRUE(i == "Event") << cut << ": " << i;
    } else if (cut < spec_id_end) {
      // Inside the leading Spec ID event: one I/O error.
      EXPECT_EQ(got, std::vector<std::string>{"I/O error: early eof"}) << cut;
    } else {
      // Anywhere else: the complete records before the cut, then a quiet end.
      ASSERT_LE(got.size(), all.size()) << cut;
      EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin())) << cut;
    }
  }
}

}  // namespace
