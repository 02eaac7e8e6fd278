// The SIPA events of EV_EVENT_TAG records: aggregations, containers, texts, malformed data, and
// containers nested past the limit (a committed log nests them 10,000 deep).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "proxy_utils/log_capture.hpp"
#include "qnl_wbcl/record_stream.hpp"
#include "qnl_wbcl/sipa.hpp"
#include "qnl_wbcl_testing/log_writer.hpp"

namespace {

using namespace qnl_wbcl;
using namespace qnl_wbcl_testing;
using proxy_utils::LogCapture;
using testing::ElementsAre;

Bytes operator+(Bytes a, const Bytes& b) { return concat(std::move(a), b); }
Bytes module(std::u16string_view path, const Bytes& hash = {}) { return sipa_loaded_module(path, hash); }
Bytes elam(std::u16string_view key, const Bytes& measured = {}) { return sipa_elam(key, measured); }
Bytes boundary(const Bytes& inside) { return sipa_boundary(inside); }

SipaEntry path_entry(std::string path) { return {std::move(path), std::nullopt, std::nullopt, false}; }

TEST(Sipa, Entries) {
  Bytes utf16_with_tail = utf16z(u"WdBoot") + Bytes{'x', 0, 'y', 0};
  Bytes lone_surrogate{0x00, 0xD8, 'a', 0, 0, 0};
  struct Case {
    const char* what;
    Bytes data;
    std::vector<SipaEntry> want;
  } cases[] = {
      {"a first sub-entry larger than its aggregation",
       sipa_event(kSipaLoadedModule, Bytes{0x01, 0x00, 0x07, 0x00, 0xFF, 0, 0, 0, 'a', 0}),
       {SipaEntry{}}},
      {"a container of two modules between other entries",
       module(u"a.sys") + boundary(module(u"b.sys") + sipa_event(0x00050001, Bytes(8, 1)) + module(u"c.sys")) +
           elam(u"WdBoot", {9, 9}),
       {path_entry("a.sys"), path_entry("b.sys"), path_entry("c.sys"),
        SipaEntry{std::nullopt, "WdBoot", Bytes{9, 9}, true}}},
      {"a text ends at its first zero unit",
       sipa_event(kSipaElamAggregation, sipa_event(kSipaElamKeyName, utf16_with_tail)),
       {SipaEntry{std::nullopt, "WdBoot", std::nullopt, true}}},
      {"texts of fewer than four bytes, and an empty text",
       sipa_event(kSipaLoadedModule, sipa_event(kSipaFilePath, Bytes{'a', 0, 0}) +
                                         sipa_event(kSipaModuleName, Bytes{0, 0, 0, 0})),
       {SipaEntry{}}},
      {"a lone surrogate, and a later value replacing an earlier one",
       sipa_event(kSipaLoadedModule, sipa_event(kSipaFilePath, utf16z(u"first.sys")) +
                                         sipa_event(kSipaModuleName, utf16z(u"name")) +
                                         sipa_event(kSipaModuleName, lone_surrogate) +
                                         sipa_event(kSipaFilePath, utf16z(u"second.sys"))),
       {path_entry("second.sys")}},
      {"an event past the end stops the walk, keeping what came before",
       module(u"a.sys") + Bytes{0x03, 0x00, 0x01, 0x40, 0x40, 0, 0, 0} + module(u"b.sys"),
       {path_entry("a.sys")}},
      {"a short tail is ignored", module(u"a.sys") + Bytes{1, 2, 3}, {path_entry("a.sys")}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sipa_entries(c.data), c.want) << c.what;
}

TEST(Sipa, ContainersNestedPastTheLimitArePassedOver) {
  LogCapture::install("qnl_hostinfo=debug");
  auto nest = [](int depth, Bytes inside) {
    for (int i = 0; i < depth; ++i) inside = boundary(inside);
    return inside;
  };
  LogCapture::clear();
  EXPECT_EQ(parse_sipa_entries(nest(kMaxSipaContainerDepth, module(u"deep.sys"))),
            std::vector<SipaEntry>{path_entry("deep.sys")});
  EXPECT_TRUE(LogCapture::lines("nested too deep").empty());
  Bytes too_deep = nest(kMaxSipaContainerDepth + 1, module(u"deep.sys"));
  EXPECT_EQ(parse_sipa_entries(module(u"a.sys") + too_deep + module(u"b.sys")),
            (std::vector<SipaEntry>{path_entry("a.sys"), path_entry("b.sys")}));
  EXPECT_EQ(LogCapture::lines("SIPA container nested too deep, skipped depth=9").size(), 1u);
}

TEST(Sipa, DecodingFailureIsADebugEvent) {
  LogCapture::install("qnl_hostinfo=debug");
  LogCapture::clear();
  EXPECT_EQ(decode_sipa_utf16(Bytes{0x00, 0xDC, 0x41, 0x00}), std::nullopt);
  EXPECT_EQ(decode_sipa_utf16(Bytes{0x41, 0x00, 0x42}), std::nullopt);  // three bytes: no event
  EXPECT_EQ(decode_sipa_utf16(Bytes{0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(decode_sipa_utf16(Bytes{0x41, 0x00, 0x42, 0x00, 0x43}), "AB");  // an odd last byte
  EXPECT_THAT(LogCapture::lines("windows_elam"),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_elam: Failed to decode UTF-16 string in SIPA data "
                          "error=invalid utf-16: lone surrogate found data_len=4"));
}

TEST(Sipa, TenThousandNestedContainersOfACommittedLog) {
  std::ifstream in(std::string(TARNU_SOURCE_DIR) + "/tests/fixtures/wbcl/hostile/sipa-nesting-deep.log",
                   std::ios::binary);
  Bytes log((std::istreambuf_iterator<char>(in)), {});
  WbclRecordStream stream(memory_source(std::move(log)));
  std::size_t tagged = 0;
  while (auto item = stream.next()) {
    ASSERT_TRUE(*item) << item->error().message();
    const auto* e = std::get_if<WbclEvent>(&**item);
    if (!e || e->event_type.raw != 6) continue;
    ++tagged;
    EXPECT_TRUE(parse_sipa_entries(std::get<WbclEventData::Raw>(e->event_data.value).bytes).empty());
  }
  EXPECT_EQ(tagged, 1u);
}

}  // namespace
