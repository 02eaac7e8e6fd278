// Early-launch anti-malware drivers: the vendor table, the registry correlation, and the
// collector over recorded machines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/windows_elam.hpp"
#include "qnl_platform_testing/machine_dir.hpp"
#include "qnl_runtime_testing/await.hpp"
#include "qnl_wbcl/record_stream.hpp"
#include "qnl_wbcl_testing/log_writer.hpp"
#include "qnl_wire/codecs.hpp"

namespace {

using namespace qnl_hostinfo;
using namespace qnl_wbcl_testing;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;
using testing::ElementsAre;

constexpr std::uint32_t kEventTag = 6, kIpl = 13;

Bytes operator+(Bytes a, const Bytes& b) { return concat(std::move(a), b); }
Bytes module(std::u16string_view path, const Bytes& hash = {}) { return sipa_loaded_module(path, hash); }
Bytes elam(std::u16string_view key, const Bytes& measured = {}) { return sipa_elam(key, measured); }
Bytes boundary(const Bytes& inside) { return sipa_boundary(inside); }

TEST(ElamVendors, Table) {
  struct Case {
    std::string name;
    std::optional<std::string_view> vendor;
  } cases[] = {
      {"\\Windows\\System32\\drivers\\WdBoot.sys", "defender"},
      {"WdBoot", "defender"},
      {"WDBOOT.SYS", "defender"},
      {"wdboot.sy", std::nullopt},
      {"mfehidk", "mc_afee"},
      {"C:\\x\\notklam.sys.bak", "kaspersky"},
      {"klelam.sys", "kaspersky"},
      {"CSBoot", "crowd_strike"},
      {"SentinelELAM.sys", "sentinel_one"},
      {"hmpalert", "sophos"},
      {"cytooldrv.sys", "palo_alto"},
      {"eelam", "eset"},
      {"disk.sys", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup_elam_vendor(c.name), c.vendor) << c.name;
  EXPECT_EQ(file_name_from_path("\\Windows\\System32\\drivers\\WdBoot.sys"), "WdBoot.sys");
  EXPECT_EQ(file_name_from_path("a\\b/c.sys"), "c.sys");
  EXPECT_EQ(file_name_from_path("dir\\"), "");
  EXPECT_EQ(file_name_from_path("WdBoot"), "WdBoot");
  std::vector<qnl_wbcl::EventDigest> digests{{{0xAB, 0x01}, qnl_wbcl::DigestAlgorithm::Sha1},
                                            {{}, qnl_wbcl::DigestAlgorithm::Sha3_256}};
  EXPECT_EQ(to_elam_digests(digests), (std::vector<pe::ElamDigest>{{"sha1", "ab01"}, {"sha3_256", ""}}));
}

pe::ElamDriver named(std::string name) {
  pe::ElamDriver d;
  d.driver_name = std::move(name);
  return d;
}

TEST(ElamRegistry, Correlation) {
  LogCapture::install("qnl_hostinfo=debug");
  std::vector<pe::ElamDriver> none;
  EXPECT_EQ(correlate_elam_registry(none, {"WdBoot"}), pe::ElamDetectionMethod::RegistryOnly);
  std::vector<pe::ElamDriver> drivers{named("WdBoot.sys"), named("klelam.sys")};
  EXPECT_EQ(correlate_elam_registry(drivers, {}), pe::ElamDetectionMethod::Wbcl);
  EXPECT_FALSE(drivers[0].registry_confirmed);
  LogCapture::clear();
  EXPECT_EQ(correlate_elam_registry(drivers, {"WDBOOT", "wdboot.sys", "Other"}),
            pe::ElamDetectionMethod::WbclAndRegistry);
  EXPECT_TRUE(drivers[0].registry_confirmed);
  EXPECT_FALSE(drivers[1].registry_confirmed);
  EXPECT_THAT(LogCapture::lines("confirmed"),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_elam: ELAM driver confirmed in registry "
                          "driver=WdBoot.sys registry_entry=WDBOOT",
                          "DEBUG qnl_hostinfo::provider::windows_elam: ELAM driver confirmed in registry "
                          "driver=WdBoot.sys registry_entry=wdboot.sys"));
}

TEST(ElamRegistry, EarlyLaunchKey) {
  MachineDir with;
  with.reg("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\EarlyLaunch\\WdBoot]\n"
           "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\EarlyLaunch\\klelam]\n");
  EXPECT_THAT(read_elam_registry_entries((*with.load())->registry()), testing::UnorderedElementsAre("WdBoot", "klelam"));
  MachineDir without;
  without.reg("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control]\n");
  EXPECT_TRUE(read_elam_registry_entries((*without.load())->registry()).empty());
  MachineDir denied;
  denied.toml("[[faults]]\nkey = 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\EarlyLaunch'\ncall = 'RegEnumKeyExW'\n"
              "code = 5\n");
  denied.reg("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\EarlyLaunch\\WdBoot]\n");
  LogCapture::install("qnl_hostinfo=debug");
  LogCapture::clear();
  EXPECT_TRUE(read_elam_registry_entries((*denied.load())->registry()).empty());
  EXPECT_EQ(LogCapture::lines("WARN qnl_hostinfo::provider::windows_elam: Failed to enumerate ELAM registry subkeys").size(),
            1u);
}

// A machine whose current boot is the given log segments; `trust` lines go to [wintrust].
struct ElamMachine {
  std::vector<Bytes> segments;
  std::string trust;
  bool early_launch = true;
};
std::shared_ptr<qnl_platform::Machine> machine(const ElamMachine& m) {
  static std::vector<std::unique_ptr<MachineDir>> dirs;
  dirs.push_back(std::make_unique<MachineDir>());
  auto& d = *dirs.back();
  d.toml("[system]\nwindows_dir = 'C:\\Windows'\ntick_count = 60000\n[environment]\nSystemRoot = 'C:\\Windows'\n"
         "[wintrust]\n" + m.trust);
  d.write("fs/C/Windows/Logs/MeasuredBoot/notes.txt", "x");
  for (std::size_t i = 0; i < m.segments.size(); ++i)
    d.write("fs/C/Windows/Logs/MeasuredBoot/0000000001-000000000" + std::to_string(i) + ".log",
            std::string(m.segments[i].begin(), m.segments[i].end()));
  d.reg(m.early_launch ? "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\EarlyLaunch\\WdBoot]\n"
                       : "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control]\n");
  return *d.load();
}
Bytes log_of(const std::vector<std::pair<std::uint32_t, Bytes>>& tags) {
  LogWriter w({{0x000B, 32}});
  for (const auto& [pcr, data] : tags) w.event(pcr, kEventTag, data);
  w.event(11, kIpl, bytes_of("BitLocker Unlock"));
  return w.bytes();
}
std::string sha256_hex(const Bytes& data) { return qnl_wire::hex_encode(*openssl_hash(0x000B, data)); }

std::expected<std::optional<pe::ElamInfo>, HostCollectorError> collect(const ElamMachine& m) {
  return qnl_runtime_testing::await(collect_elam_info(machine(m)));
}

TEST(ElamCollector, ModuleEntryOfDefender) {
  Bytes hash(32, 0x5A);
  Bytes tag = boundary(module(u"\\Windows\\System32\\drivers\\WdBoot.sys", hash) +
                       module(u"\\Windows\\System32\\drivers\\disk.sys"));
  auto info = collect({{log_of({{12, tag}})}, "'C:\\Windows\\System32\\drivers\\WdBoot.sys' = 0\n"});
  ASSERT_TRUE(info) << info.error().message();
  ASSERT_TRUE(*info);
  ASSERT_EQ((*info)->drivers.size(), 1u);
  const auto& d = (*info)->drivers[0];
  EXPECT_EQ(d.driver_name, "WdBoot.sys");
  EXPECT_EQ(d.driver_path, "\\Windows\\System32\\drivers\\WdBoot.sys");
  EXPECT_EQ(d.vendor, "defender");
  EXPECT_TRUE(d.signature_valid);  // judged on C:\Windows\System32\drivers\WdBoot.sys
  EXPECT_EQ(d.event_index, 1u);
  EXPECT_EQ(d.digests, (std::vector<pe::ElamDigest>{{"sha256", qnl_wire::hex_encode(hash)}, {"sha256", sha256_hex(tag)}}));
  EXPECT_TRUE(d.registry_confirmed);
  EXPECT_EQ(d.boot_time, (*info)->boot_time);
  EXPECT_TRUE((*info)->all_signatures_valid);
  EXPECT_EQ((*info)->detection_method, pe::ElamDetectionMethod::WbclAndRegistry);
  EXPECT_FALSE(d.file_version);
}

TEST(ElamCollector, ElamEntryByKeyName) {
  // The key name in the drivers folder, without an extension, is the file that is judged.
  auto info = collect({{log_of({{13, elam(u"WdBoot", {1, 2})}})}, "'C:\\Windows\\System32\\drivers\\WdBoot' = 0\n"});
  ASSERT_TRUE(info && *info);
  const auto& d = (*info)->drivers.at(0);
  EXPECT_EQ(d.driver_name, "WdBoot");
  EXPECT_EQ(d.driver_path, "WdBoot");
  EXPECT_TRUE(d.signature_valid);
  EXPECT_EQ(d.digests.at(0), (pe::ElamDigest{"sha256", "0102"}));
  EXPECT_TRUE(d.registry_confirmed);
}

TEST(ElamCollector, EventIndexCountsTaggedRecordsOfPcr12And13) {
  Bytes wd = module(u"\\Windows\\System32\\drivers\\WdBoot.sys");
  LogWriter w({{0x000B, 32}});
  w.event(12, kEventTag, module(u"disk.sys"));
  w.event(14, kEventTag, wd);  // never looked at, not counted
  w.event(12, kIpl, wd);       // another event type
  w.event(13, kEventTag, wd);
  // The record's digest equals the entry's hash: listed once.
  Bytes hashed = module(u"\\Windows\\System32\\drivers\\WdBoot.sys", Bytes(32, 0x11));
  w.event_with(12, kEventTag, {{0x000B, Bytes(32, 0x11)}}, hashed);
  auto info = collect({{w.bytes()}, "", false});
  ASSERT_TRUE(info && *info);
  const auto& drivers = (*info)->drivers;
  ASSERT_EQ(drivers.size(), 2u);
  EXPECT_EQ(drivers[0].event_index, 2u);
  EXPECT_EQ(drivers[1].event_index, 3u);
  EXPECT_EQ(drivers[1].digests, (std::vector<pe::ElamDigest>{{"sha256", std::string(64, '1')}}));
  // No EarlyLaunch key: nothing confirmed. No trust verdict: the file is missing, not valid.
  EXPECT_EQ((*info)->detection_method, pe::ElamDetectionMethod::Wbcl);
  EXPECT_FALSE(drivers[0].registry_confirmed);
  EXPECT_FALSE((*info)->all_signatures_valid);
}

TEST(ElamCollector, HibernationAndAbsence) {
  Bytes resume = module(u"\\Windows\\System32\\Boot\\WinResume.efi");
  Bytes wd = module(u"\\Windows\\System32\\drivers\\WdBoot.sys");
  auto failed = collect({{log_of({{12, resume}})}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "Platform error: Hibernate resume detected (winresume.efi in WBCL). ELAM drivers are only measured during "
            "cold boot.");
  EXPECT_EQ(failed.error().text().size(), 99u);
  auto with_driver = collect({{log_of({{12, resume + wd}})}});
  ASSERT_TRUE(with_driver && *with_driver);
  EXPECT_EQ((*with_driver)->drivers.size(), 1u);
  auto none = collect({{log_of({{12, module(u"disk.sys")}})}});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto no_log = collect({{}});
  EXPECT_EQ(no_log.error().message(), "Platform error: Failed to stream WBCL: No WBCL files found");
}

TEST(ElamCollector, SignatureVerdicts) {
  LogCapture::install("qnl_hostinfo=debug");
  LogCapture::clear();
  Bytes both = module(u"\\Windows\\System32\\drivers\\WdBoot.sys") + module(u"C:\\ProgramData\\klelam.sys");
  auto info = collect({{log_of({{12, both}})},
                       "'C:\\Windows\\System32\\drivers\\WdBoot.sys' = 0\n'C:\\ProgramData\\klelam.sys' = 0x800B0100\n"});
  ASSERT_TRUE(info && *info);
  EXPECT_TRUE((*info)->drivers.at(0).signature_valid);
  EXPECT_FALSE((*info)->drivers.at(1).signature_valid);
  EXPECT_FALSE((*info)->all_signatures_valid);
  EXPECT_THAT(LogCapture::lines("WARN"),
              ElementsAre("WARN qnl_hostinfo::provider::windows_elam: ELAM driver signature is not valid "
                          "driver=klelam.sys path=C:\\ProgramData\\klelam.sys status=NotSigned"));
  EXPECT_EQ(LogCapture::lines("INFO qnl_hostinfo::provider::windows_elam: ELAM driver detected driver_name=WdBoot.sys "
                              "vendor=defender driver_path=\\Windows\\System32\\drivers\\WdBoot.sys")
                .size(),
            1u);
}

TEST(ElamCollector, ReadErrorIsSkipped) {
  LogWriter broken({{0x000B, 32}});
  broken.event(12, kEventTag, module(u"disk.sys"));
  broken.raw({12, 0, 0, 0, 6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  Bytes wd = module(u"\\Windows\\System32\\drivers\\WdBoot.sys");
  LogCapture::install("qnl_hostinfo=debug");
  LogCapture::clear();
  auto info = collect({{broken.bytes(), log_of({{12, wd}})}});
  ASSERT_TRUE(info && *info);
  EXPECT_EQ((*info)->drivers.size(), 1u);
  EXPECT_EQ((*info)->drivers[0].event_index, 2u);
  EXPECT_EQ(LogCapture::lines("Failed to parse WBCL record, skipping").size(), 1u);
}

TEST(ElamCollector, SipaNestedTenThousandDeep) {
  std::ifstream in(std::string(TARNU_SOURCE_DIR) + "/tests/fixtures/wbcl/hostile/sipa-nesting-deep.log",
                   std::ios::binary);
  std::string log(std::istreambuf_iterator<char>(in), {});
  ASSERT_GT(log.size(), 80000u);
  auto info = collect({{Bytes(log.begin(), log.end())}});
  ASSERT_TRUE(info);
  EXPECT_FALSE(*info);  // WdBoot.sys lies below the containers that are read
}

TEST(ElamCollector, BootTime) {
  auto m = machine({});
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000) + std::chrono::milliseconds(999));
  EXPECT_EQ(boot_epoch_seconds(m->system(), now), 1'700'000'000 - 60);
  EXPECT_EQ(boot_epoch_seconds(m->system(), std::chrono::system_clock::time_point(std::chrono::seconds(30))), 0);
}

}  // namespace
