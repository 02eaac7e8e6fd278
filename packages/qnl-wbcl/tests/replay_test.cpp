// PCR replay over logs written by the test writer.

#include <openssl/evp.h>
#include <gtest/gtest.h>

#include "qnl_wbcl/replay.hpp"
#include "qnl_wbcl_testing/log_writer.hpp"

namespace {

using namespace qnl_wbcl;
using namespace qnl_wbcl_testing;

Bytes sha256(const Bytes& b) { return *openssl_hash(0x000B, b); }

std::expected<std::vector<Bytes>, std::string> replay(const Bytes& log) {
  WbclRecordStream s(memory_source(log));
  return replay_pcrs(s, DigestAlgorithm::Sha256);
}

TEST(Replay, ExtendsEachPcr) {
  LogWriter only_header({{0x000B, 32}});
  auto empty = replay(only_header.bytes());
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->size(), 24u);
  EXPECT_EQ((*empty)[7], Bytes(32, 0));

  LogWriter w({{0x0004, 20}, {0x000B, 32}});
  Bytes d1 = sha256(bytes_of("one")), d2 = sha256(bytes_of("two"));
  w.event_with(7, 0x80000001, {{0x0004, Bytes(20, 1)}, {0x000B, d1}}, {});
  w.event_with(0, 0x00000003, {{0x0004, Bytes(20, 1)}, {0x000B, d1}}, {});  // EV_NO_ACTION: never extended
  w.event_with(7, 0x80000002, {{0x000B, d2}}, {});
  w.event_with(30, 0x0000000D, {{0x000B, d1}}, {});
  auto pcrs = replay(w.bytes());
  ASSERT_TRUE(pcrs) << pcrs.error();
  Bytes first = Bytes(32, 0);
  first.insert(first.end(), d1.begin(), d1.end());
  Bytes second = sha256(first);
  second.insert(second.end(), d2.begin(), d2.end());
  EXPECT_EQ((*pcrs)[7], sha256(second));
  EXPECT_EQ((*pcrs)[0], Bytes(32, 0));
  ASSERT_EQ(pcrs->size(), 31u);
  EXPECT_NE((*pcrs)[30], Bytes(32, 0));
}

TEST(Replay, Failures) {
  LogWriter sha1_only({{0x0004, 20}});
  sha1_only.event(4, 0x80000003, bytes_of("app"));
  EXPECT_EQ(replay(sha1_only.bytes()).error(), "Missing digest for algorithm Sha256 at PCR 4");
  LogWriter far({{0x000B, 32}});
  far.event(0xFFFFFFFF, 0x0000000D, {});
  EXPECT_EQ(replay(far.bytes()).error(), "PCR index 4294967295 is above the highest PCR index 1023");
  LogWriter unknown({{0x0014, 32}}, false);
  unknown.event(0, 1, {});
  EXPECT_EQ(replay(unknown.bytes()).error(), "Unsupported: Unknown digest algorithm before SpecID: 0x0014");
}

}  // namespace
