// The record stream over logs written by the test writer, well-formed and damaged.

#include <gtest/gtest.h>

#include "qnl_wbcl/record_stream.hpp"
#include "qnl_wbcl_testing/log_writer.hpp"

namespace {

using namespace qnl_wbcl;
using namespace qnl_wbcl_testing;

// The items of a log: "SpecId", "Event <pcr> <type> <algorithms>", or "Error <message>".
std::vector<std::string> items(const Bytes& log) {
  WbclRecordStream s(memory_source(log));
  std::vector<std::string> out;
  while (auto item = s.next()) {
    if (!*item) {
      out.push_back("Error " + item->error().message());
      continue;
    }
    if (std::holds_alternative<SpecIdInfo>(**item)) {
      out.push_back("SpecId");
      continue;
    }
    const auto& e = std::get<WbclEvent>(**item);
    std::string line = "Event " + std::to_string(e.pcr_index) + " " + e.event_type.name();
    for (const auto& d : e.digests)
      line += " " + std::string(foundation::debug_name(d.algorithm)) + ":" + std::to_string(d.digest.size());
    out.push_back(line);
  }
  return out;
}

const LogWriter::Algorithms kBoth{{0x0004, 20}, {0x000B, 32}};

TEST(RecordStream, SpecIdThenEvents) {
  LogWriter w(kBoth);
  w.event(0, 0x00000008, bytes_of("1.0"));
  w.event(7, 0x80000001, efi_variable_data(kEfiGlobalGuidStored, u"SecureBoot", {0x01}));
  w.event(4, 0x80000003, Bytes(20, 0xAB));
  w.event(12, 0x00000002, {});
  w.event(0, 0x00000003, {});
  auto got = items(w.bytes());
  EXPECT_EQ(got, (std::vector<std::string>{"SpecId", "Event 0 EV_S_CRTM_VERSION Sha1:20 Sha256:32",
                                           "Event 7 EV_EFI_VARIABLE_DRIVER_CONFIG Sha1:20 Sha256:32",
                                           "Event 4 EV_EFI_BOOT_SERVICES_APPLICATION Sha1:20 Sha256:32",
                                           "Event 12 Unknown(0x00000002) Sha1:20 Sha256:32",
                                           "Event 0 EV_NO_ACTION Sha1:20 Sha256:32"}));

  WbclRecordStream s(memory_source(w.bytes()));
  const auto spec = std::get<SpecIdInfo>(**s.next());
  EXPECT_EQ(spec.digest_sizes, (std::vector<std::pair<std::uint16_t, std::uint64_t>>{{0x0004, 20}, {0x000B, 32}}));
  s.next();
  auto var = std::get<WbclEvent>(**s.next());
  const auto& v = std::get<WbclEventData::EfiVariable>(var.event_data.value).variable;
  EXPECT_EQ(v.guid_string(), "8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  EXPECT_EQ(v.name_string(), "SecureBoot");
  EXPECT_EQ(v.data, Bytes{0x01});
  EXPECT_TRUE(std::holds_alternative<WbclEventData::BootApplication>(std::get<WbclEvent>(**s.next()).event_data.value));
}

TEST(RecordStream, EdgesOfTheLog) {
  struct Case {
    const char* what;
    Bytes log;
    std::vector<std::string> items;
  };
  LogWriter full(kBoth);
  full.event(0, 0x00000008, bytes_of("1.0")).event(1, 0x00000001, bytes_of("post"));
  Bytes cut = full.bytes();
  cut.resize(cut.size() - 3);  // inside the last event's data

  LogWriter unknown_alg({{0x0014, 32}}, false);  // no Spec ID: 0x0014 has no length
  unknown_alg.event(0, 1, {});
  LogWriter listed({{0x0014, 32}, {0x000B, 32}});  // listed: read and left out
  listed.event(0, 1, {});
  LogWriter unusual({{0x000B, 40}});  // a table that overrides the built-in length
  unusual.event(0, 1, {});
  Bytes spec_past_end = LogWriter(kBoth).bytes();
  spec_past_end[28] = 0xFF;  // event_data_size of the Spec ID event far past the end
  spec_past_end.resize(60);
  LogWriter no_digests({});
  no_digests.event_with(3, 5, {}, bytes_of("x"));
  LogWriter huge_count(kBoth);
  huge_count.raw({0, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  LogWriter huge_size(kBoth);
  huge_size.raw({0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});

  Case cases[] = {
      {"empty", {}, {}},
      {"shorter than a header", Bytes(11, 0), {}},
      {"cut inside the last event", cut, {"SpecId", "Event 0 EV_S_CRTM_VERSION Sha1:20 Sha256:32"}},
      {"unknown algorithm", unknown_alg.bytes(), {"Error Unsupported: Unknown digest algorithm before SpecID: 0x0014"}},
      {"listed unknown algorithm", listed.bytes(), {"SpecId", "Event 0 EV_POST_CODE Sha256:32"}},
      {"unusual length", unusual.bytes(), {"SpecId", "Event 0 EV_POST_CODE Sha256:40"}},
      {"spec id past the end", spec_past_end, {"Error I/O error: early eof"}},
      {"no digests", no_digests.bytes(), {"SpecId", "Event 3 EV_ACTION"}},
      {"digest_count too large", huge_count.bytes(),
       {"SpecId", "Error Invalid format: field 'digest_count' in TcgPcrEvent2Header is 4294967295, above the limit of 64"}},
      {"event data too large", huge_size.bytes(),
       {"SpecId", "Error Invalid format: field 'event_data_size' in TcgPcrEvent2 is 4294967295, above the limit of "
                  "16777216"}},
  };
  for (const auto& c : cases) EXPECT_EQ(items(c.log), c.items) << c.what;
}

TEST(RecordStream, EventData) {
  LogWriter w(kBoth);
  w.event(1, 0x80000002, Bytes(20, 7));                                           // too short: raw
  w.event(7, 0x800000E0, efi_variable_data(kImageSecurityGuidStored, u"db", {1}));  // authority: raw
  w.event(7, 0x8000000C, efi_variable_data(kEfiGlobalGuidStored, u"Boot0001", {1}));
  // A Spec ID structure in a later EV_NO_ACTION event is an ordinary event.
  Bytes rec = LogWriter(kBoth).bytes();
  w.event(0, 0x00000003, Bytes(rec.begin() + 32, rec.end()));
  WbclRecordStream s(memory_source(w.bytes()));
  s.next();
  for (int i = 0; i < 4; ++i) {
    auto e = std::get<WbclEvent>(**s.next());
    ASSERT_TRUE(std::holds_alternative<WbclEventData::Raw>(e.event_data.value)) << i;
    if (i == 0) {
      EXPECT_EQ(std::get<WbclEventData::Raw>(e.event_data.value).bytes, Bytes(20, 7));
    }
  }
  EXPECT_FALSE(s.next());
}

TEST(RecordStream, WithoutSpecIdTheFirstNoActionSpecIdIsTaken) {
  LogWriter w(kBoth, false);
  Bytes rec = LogWriter(kBoth).bytes();
  w.event(0, 0x00000003, Bytes(rec.begin() + 32, rec.end()));
  w.event(0, 0x00000003, Bytes(rec.begin() + 32, rec.end()));
  EXPECT_EQ(items(w.bytes()),
            (std::vector<std::string>{"SpecId", "Event 0 EV_NO_ACTION Sha1:20 Sha256:32"}));
}

}  // namespace
