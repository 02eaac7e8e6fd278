// Loaded kernel drivers: the enumeration over recorded machines, the per-driver check and the
// bounded checking in completion order.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/windows_driver_signature.hpp"
#include "qnl_platform_testing/machine_dir.hpp"
#include <boost/asio/strand.hpp>

#include "qnl_runtime/sync.hpp"
#include "qnl_runtime_testing/await.hpp"

namespace {

using namespace qnl_hostinfo;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;
using testing::ElementsAre;

std::shared_ptr<qnl_platform::Machine> machine(std::string_view drivers, bool elevated = true,
                                               std::string_view trust = "", std::string_view files = "") {
  static std::vector<std::unique_ptr<MachineDir>> dirs;
  dirs.push_back(std::make_unique<MachineDir>());
  auto& d = *dirs.back();
  d.toml("[system]\nelevated = " + std::string(elevated ? "true" : "false") +
         "\n[environment]\nSystemRoot = 'C:\\Windows'\n" + std::string(drivers) + "[wintrust]\n" + std::string(trust));
  for (std::size_t at = 0; at < files.size();) {
    std::size_t end = files.find('\n', at);
    d.write("fs/C/" + std::string(files.substr(at, end - at)), "MZ");
    at = end + 1;
  }
  auto m = d.load();
  if (!m) throw std::runtime_error(m.error());
  return *m;
}

std::string driver(std::string_view base, std::string_view extra) {
  static int next = 1;
  return "[[drivers]]\nimage_base = " + std::to_string(0x1000 * next++) + "\n" +
         (base.empty() ? "" : "base_name = '" + std::string(base) + "'\n") + std::string(extra);
}

std::vector<std::string> names(const LoadedDrivers& l) {
  std::vector<std::string> out;
  for (const auto& d : l.drivers) out.push_back(d.name + (d.path ? " " + *d.path : ""));
  return out;
}

TEST(DriverEnumeration, NamesPathsAndDuplicates) {
  LogCapture::install("qnl_hostinfo=debug");
  LogCapture::clear();
  std::string drivers =
      driver("", "file_name = '\\SystemRoot\\System32\\drivers\\Ntfs.sys'\n") +
      driver("ntfs.sys", "file_name = '\\Windows\\System32\\drivers\\Ntfs.sys'\n") +  // the same file
      driver("nofile.sys", "") + driver("nofile.sys", "") +                        // no path: both kept
      driver("", "base_name = ''\nfile_name = 'x.sys'\n") +                         // no name: skipped
      driver("", "file_name = '\\??\\C:\\Vendor\\flt.sys'\n");
  auto listed = enumerate_loaded_drivers(machine(drivers)->system());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->raw_count, 6u);
  EXPECT_THAT(names(*listed), ElementsAre("Ntfs.sys C:\\Windows\\System32\\drivers\\Ntfs.sys", "nofile.sys",
                                          "nofile.sys", "flt.sys C:\\Vendor\\flt.sys"));
  EXPECT_THAT(LogCapture::lines("windows_driver_signature"),
              ElementsAre("WARN qnl_hostinfo::provider::windows_driver_signature: Some driver addresses could not be "
                          "resolved. Run as Administrator for complete driver enumeration. skipped=1 "
                          "total_addresses=6 resolved=4",
                          "DEBUG qnl_hostinfo::provider::windows_driver_signature: Deduplicated driver entries "
                          "raw_count=6 skipped_no_name=1 unique_count=4"));
}

TEST(DriverEnumeration, GrowthAndOverlongNames) {
  LogCapture::install("qnl_hostinfo=debug");
  LogCapture::clear();
  // A driver loaded after the size query is counted but not walked; a name call that claims 600
  // units of a 512-unit buffer is cut to the buffer.
  std::string drivers = driver("a.sys", "") + driver(std::string(600, 'n'), "base_name_length = 600\n") +
                        driver("late.sys", "late = true\n");
  auto listed = enumerate_loaded_drivers(machine(drivers)->system());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->raw_count, 3u);
  ASSERT_EQ(listed->drivers.size(), 2u);
  EXPECT_EQ(listed->drivers[1].name, std::string(512, 'n'));
  EXPECT_EQ(LogCapture::lines("Returned length exceeds buffer size, value will be truncated returned_len=600 "
                              "buffer_len=512")
                .size(),
            1u);
}

TEST(DriverEnumeration, Refusals) {
  EXPECT_EQ(enumerate_loaded_drivers(machine(driver("a.sys", ""), false)->system()).error(),
            "Driver signature verification requires Administrator privileges. EnumDeviceDrivers cannot resolve "
            "individual driver names without elevation.");
  MachineDir no_token;
  EXPECT_EQ(enumerate_loaded_drivers((*no_token.load())->system()).error(),
            "Failed to query token elevation: The request is not supported. (0x80070032)");
  auto empty = enumerate_loaded_drivers(machine("[[drivers]]\nimage_base = 1\nbase_name = 'x'\nlate = true\n")->system());
  ASSERT_TRUE(empty);  // nothing before the size query: an empty list
  EXPECT_EQ(empty->raw_count, 0u);
  EXPECT_TRUE(empty->drivers.empty());
}

TEST(DriverSignatureCheck, PerDriverOutcomes) {
  LogCapture::install("qnl_hostinfo=debug");
  LogCapture::clear();
  auto m = machine("", true, "'C:\\Windows\\a.sys' = 0\n'C:\\Windows\\odd.sys' = 0x800B0001\n",
                   "Windows/a.sys\nWindows/odd.sys\n");
  auto check = [&](LoadedDriver d) { return qnl_runtime_testing::await(verify_driver_signature(m, std::move(d))); };
  auto no_path = check({"nopath.sys", std::nullopt});
  EXPECT_EQ(no_path, (pe::DriverEntry{"nopath.sys", std::nullopt, std::nullopt}));
  auto missing = check({"gone.sys", "C:\\Windows\\gone.sys"});
  EXPECT_EQ(missing, (pe::DriverEntry{"gone.sys", "C:\\Windows\\gone.sys", std::nullopt}));
  auto valid = check({"a.sys", "C:\\Windows\\a.sys"});
  ASSERT_TRUE(valid.signature);
  EXPECT_EQ(valid.signature->status, pe::SignatureStatus::Valid);
  auto odd = check({"odd.sys", "C:\\Windows\\odd.sys"});
  ASSERT_TRUE(odd.signature);
  EXPECT_EQ(odd.signature->status, pe::SignatureStatus::Unknown);
  EXPECT_THAT(LogCapture::lines("windows_driver_signature"),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_driver_signature: No file path resolved for driver, "
                          "skipping signature verification driver=nopath.sys",
                          "DEBUG qnl_hostinfo::provider::windows_driver_signature: Driver file not found on disk, "
                          "skipping signature verification driver=gone.sys path=C:\\Windows\\gone.sys"));
}

// Checks that end when the test says so, counting how many run at once.
struct Gate {
  std::mutex mu;
  std::map<std::string, qnl_runtime::OneshotSender<int>> release;
  std::vector<std::string> started;
  int running = 0;
  int most = 0;
};

qnl_runtime::Task<pe::DriverEntry> gated(std::shared_ptr<Gate> gate, LoadedDriver d) {
  auto [tx, rx] = qnl_runtime::oneshot<int>();
  {
    std::lock_guard lock(gate->mu);
    gate->release.emplace(d.name, std::move(tx));
    gate->started.push_back(d.name);
    gate->most = std::max(gate->most, ++gate->running);
  }
  co_await rx.recv();
  {
    std::lock_guard lock(gate->mu);
    --gate->running;
  }
  co_return pe::DriverEntry{d.name, d.path, std::nullopt};
}

qnl_runtime::Task<std::vector<pe::DriverEntry>> run_gated(std::shared_ptr<Gate> gate, std::vector<LoadedDriver> drivers,
                                                          std::vector<std::string> order) {
  DriverCheck check = [gate](LoadedDriver d) { return gated(gate, std::move(d)); };
  auto executor = co_await qnl_runtime::asio::this_coro::executor;
  // Release the checks one by one in `order`, each once it has started (on this strand, so the
  // one released first resumes first).
  auto releaser = [](std::shared_ptr<Gate> g, std::vector<std::string> names) -> qnl_runtime::Task<void> {
    for (const auto& n : names) {
      while (true) {
        {
          std::lock_guard lock(g->mu);
          auto it = g->release.find(n);
          if (it != g->release.end()) {
            it->second.send(1);
            g->release.erase(it);
            break;
          }
        }
        co_await qnl_runtime::sleep(std::chrono::milliseconds(1));
      }
    }
  };
  qnl_runtime::asio::co_spawn(executor, releaser(gate, std::move(order)), qnl_runtime::asio::detached);
  auto task = check_drivers_in_completion_order(std::move(drivers), 8, std::move(check));
  co_return co_await std::move(task);
}

TEST(DriverSignatureCheck, EightAtATimeInCompletionOrder) {
  std::vector<LoadedDriver> drivers;
  for (int i = 1; i <= 9; ++i) drivers.push_back({"d" + std::to_string(i), std::nullopt});
  auto gate = std::make_shared<Gate>();
  // The ninth starts only after one of the first eight ends; the second ends first.
  std::vector<std::string> order{"d2", "d1", "d9", "d3", "d4", "d5", "d6", "d7", "d8"};
  // On one strand, the checks released in turn end in that turn.
  auto strand = qnl_runtime::asio::make_strand(qnl_runtime_testing::runtime().executor());
  auto on_strand = [](auto strand, std::shared_ptr<Gate> g, std::vector<LoadedDriver> d,
                      std::vector<std::string> o) -> qnl_runtime::Task<std::vector<pe::DriverEntry>> {
    co_return co_await qnl_runtime::asio::co_spawn(strand, run_gated(g, std::move(d), std::move(o)),
                                                   qnl_runtime::asio::use_awaitable);
  };
  auto entries = qnl_runtime_testing::await(on_strand(strand, gate, drivers, order));
  std::vector<std::string> got;
  for (const auto& e : entries) got.push_back(e.name);
  EXPECT_EQ(got, order);
  EXPECT_EQ(gate->most, 8);
  EXPECT_EQ(std::find(gate->started.begin(), gate->started.end(), "d9") - gate->started.begin(), 8);
  EXPECT_TRUE(qnl_runtime_testing::await(check_drivers_in_completion_order({}, 8, {})).empty());
}

TEST(DriverSignatures, Collection) {
  LogCapture::install("qnl_hostinfo=debug,qnl_posture::source=warn");
  auto m = machine(driver("", "file_name = '\\SystemRoot\\a.sys'\n") + driver("", "file_name = '\\SystemRoot\\b.sys'\n") +
                       driver("c.sys", ""),
                   true, "'C:\\Windows\\a.sys' = 0\n'C:\\Windows\\b.sys' = 0x800B0100\n", "Windows/a.sys\nWindows/b.sys\n");
  auto info = qnl_runtime_testing::await(collect_driver_signatures(m));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->total_count, 3u);
  EXPECT_EQ(info->valid_drivers.size(), 1u);
  EXPECT_EQ(info->unsigned_drivers.size(), 1u);
  EXPECT_EQ(info->unknown_drivers.at(0).name, "c.sys");
  LogCapture::clear();
  auto refused = qnl_runtime_testing::await(collect_driver_signatures(machine(driver("a.sys", ""), false)));
  EXPECT_FALSE(refused);
  EXPECT_THAT(LogCapture::lines("qnl_posture::source"),
              ElementsAre("WARN qnl_posture::source: Driver signature verification failed: Failed to enumerate loaded "
                          "kernel-mode drivers: Driver signature verification requires Administrator privileges. "
                          "EnumDeviceDrivers cannot resolve individual driver names without elevation."));
}

}  // namespace
