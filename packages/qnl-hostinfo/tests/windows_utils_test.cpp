// WMI dates and connections, service state, the system folder and driver paths.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/windows_utils.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

namespace {

using namespace qnl_hostinfo;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;
using ::testing::ElementsAre;
namespace win32 = qnl_platform::win32;

class WindowsUtils : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_hostinfo=trace");
    LogCapture::clear();
  }
};

TEST_F(WindowsUtils, WmiDateTimes) {
  struct Case {
    std::string_view text;
    std::optional<qnl_wire::UtcTimestamp> value;
    std::string event;  // the warning's message, or "" for none
  } cases[] = {
      {"20240131235959.000000+060", qnl_wire::from_civil(2024, 1, 31, 23, 59, 59, 0), ""},  // offset not applied
      {"20240229000000", qnl_wire::from_civil(2024, 2, 29, 0, 0, 0, 0), ""},
      {"+0240101000000.0", qnl_wire::from_civil(24, 1, 1, 0, 0, 0, 0), ""},  // a signed year
      {"20240230120000.000000+000", std::nullopt, "Failed to parse WMI DateTime"},
      {"20230229120000", std::nullopt, "Failed to parse WMI DateTime"},
      {"20240101000060.000000+000", std::nullopt, "Failed to parse WMI DateTime"},
      {"2024013123595", std::nullopt, "WMI DateTime too short, expected at least 14 chars"},
      {"2024-1-31 23:5", std::nullopt, "Failed to parse WMI DateTime"},
      {"2024\xC3\xA9" "01312359", std::nullopt, "Failed to parse WMI DateTime"},
  };
  for (const auto& c : cases) {
    LogCapture::clear();
    EXPECT_EQ(parse_wmi_datetime(c.text), c.value) << c.text;
    if (c.event.empty()) {
      EXPECT_TRUE(LogCapture::lines().empty()) << c.text;
    } else {
      EXPECT_THAT(LogCapture::lines(), ElementsAre("WARN qnl_hostinfo::windows_utils: " + c.event + " input=" +
                                                   std::string(c.text)));
    }
  }
  struct Iso {
    std::string_view text;
    std::optional<std::string> value;
    bool warned;
  } iso[] = {
      {"20230415000000.000000+000", "2023-04-15", false},
      {"20231399", "2023-13-99", false},  // no calendar check
      {"2023041", std::nullopt, false},
      {"2023a415", std::nullopt, true},
  };
  for (const auto& c : iso) {
    LogCapture::clear();
    EXPECT_EQ(wmi_date_to_iso_date(c.text), c.value) << c.text;
    EXPECT_EQ(LogCapture::lines().size(), c.warned ? 1u : 0u) << c.text;
  }
}

TEST_F(WindowsUtils, WmiConnectFailures) {
  auto m = qnl_platform::linux_host();
  EXPECT_EQ(wmi_connect_cimv2_checked(m->wmi()).error().message(),
            "Platform error: Failed to connect to WMI: Not implemented (0x80004001)");
  EXPECT_EQ(wmi_connect_namespace_checked(m->wmi(), "root\\Microsoft\\Windows\\Defender").error().message(),
            "Platform error: Failed to connect to WMI namespace root\\Microsoft\\Windows\\Defender: Not implemented "
            "(0x80004001)");
}

// Records the order of handle releases.
class ClosingOrder final : public qnl_platform::ServiceManager {
 public:
  explicit ClosingOrder(qnl_platform::ServiceManager& s) : s_(s) {}
  std::vector<win32::Handle> closed;
  win32::Handle manager = 0;
  win32::Status open_sc_manager(const char16_t* a, const char16_t* b, std::uint32_t c, win32::Handle* out) override {
    auto rc = s_.open_sc_manager(a, b, c, out);
    manager = *out;
    return rc;
  }
  win32::Status open_service(win32::Handle m, const char16_t* n, std::uint32_t a, win32::Handle* out) override {
    return s_.open_service(m, n, a, out);
  }
  win32::Status query_service_status(win32::Handle h, qnl_platform::ServiceStatus* out) override {
    return s_.query_service_status(h, out);
  }
  win32::Status close_service_handle(win32::Handle h) override {
    closed.push_back(h);
    return s_.close_service_handle(h);
  }

 private:
  qnl_platform::ServiceManager& s_;
};

TEST_F(WindowsUtils, ServiceState) {
  MachineDir dir;
  dir.toml(
      "[services]\nWinDefend = \"running\"\nwuauserv = \"stopped\"\nSense = \"start_pending\"\nBad = \"running\"\n"
      "Sticky = \"running\"\n"
      "[[faults]]\nservice = 'Bad'\ncall = 'QueryServiceStatus'\ncode = 5\n"
      "[[faults]]\nservice = 'Sticky'\ncall = 'CloseServiceHandle'\ncode = 6\n");
  auto m = dir.load();
  ASSERT_TRUE(m) << m.error();
  auto& sm = (*m)->services();
  EXPECT_EQ(service_is_running(sm, "windefend"), true);
  EXPECT_EQ(service_is_running(sm, "wuauserv"), false);
  EXPECT_EQ(service_is_running(sm, "Sense"), false);
  EXPECT_EQ(service_is_running(sm, "NotThere").error().message(),
            "Platform error: Failed to open NotThere service: The specified service does not exist as an installed "
            "service. (0x80070424)");
  EXPECT_EQ(service_is_running(sm, "Bad").error().message(),
            "Platform error: Failed to query Bad service status: Access is denied. (0x80070005)");
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("DEBUG qnl_hostinfo::windows_utils: Service state queried service=windefend dwCurrentState=4",
                          "DEBUG qnl_hostinfo::windows_utils: Service state queried service=wuauserv dwCurrentState=1",
                          "DEBUG qnl_hostinfo::windows_utils: Service state queried service=Sense dwCurrentState=2"));
  LogCapture::clear();
  ClosingOrder order(sm);
  EXPECT_EQ(service_is_running(order, "Sticky"), true);  // a failed release leaves the answer alone
  ASSERT_EQ(order.closed.size(), 2u);
  EXPECT_EQ(order.closed[1], order.manager);  // the service first, then the manager
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("DEBUG qnl_hostinfo::windows_utils: Service state queried service=Sticky dwCurrentState=4",
                          "DEBUG qnl_hostinfo::windows_utils: CloseServiceHandle(Service) failed during drop "
                          "error=The handle is invalid. (0x80070006)"));

  MachineDir bare;
  EXPECT_EQ(service_is_running((*bare.load())->services(), "WinDefend").error().message(),
            "Platform error: Failed to open SCManager: The request is not supported. (0x80070032)");
  EXPECT_EQ(service_is_running(qnl_platform::linux_host()->services(), "WinDefend").error().text(),
            "Failed to open WinDefend service: The specified service does not exist as an installed service. "
            "(0x80070424)");
}

TEST_F(WindowsUtils, SystemDirectory) {
  MachineDir dir;
  dir.toml("[known_folders]\nSystem = 'C:\\Windows\\System32'\n");
  EXPECT_EQ(*system_directory((*dir.load())->system()), "C:\\Windows\\System32");
  EXPECT_EQ(system_directory(qnl_platform::linux_host()->system()).error().text(),
            "SHGetKnownFolderPath(FOLDERID_System) failed: The system cannot find the file specified. (0x80070002)");
}

TEST_F(WindowsUtils, DriverPaths) {
  std::expected<std::string, std::string> root = "C:\\Windows";
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"\\SystemRoot\\System32\\drivers\\ntfs.sys", "C:\\Windows\\System32\\drivers\\ntfs.sys"},
      {"\\??\\C:\\Drivers\\x.sys", "C:\\Drivers\\x.sys"},
      {"\\WINDOWS\\system32\\DRIVERS\\y.sys", "C:\\Windows\\system32\\DRIVERS\\y.sys"},
      {"D:\\a\\z.sys", "D:\\a\\z.sys"},
      {"z.sys", "C:\\Windows\\System32\\drivers\\z.sys"},
      {"\\systemroot\\a.sys", "C:\\systemroot\\a.sys"},  // lower case: rule 5, and rooted keeps the drive
      {"\\W\xC3\xADndows\\a.sys", "C:\\W\xC3\xADndows\\a.sys"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_driver_path(c.in, root), c.out) << c.in;
  EXPECT_TRUE(LogCapture::lines().empty());

  MachineDir dir;
  dir.toml("[environment]\nsystemroot = 'D:\\Win'\n");
  EXPECT_EQ(resolve_driver_path((*dir.load())->system(), "x.sys"), "D:\\Win\\System32\\drivers\\x.sys");
  MachineDir none;
  none.toml("[environment]\nPath = 'C:\\x'\n");
  EXPECT_EQ(resolve_driver_path((*none.load())->system(), "\\SystemRoot\\a.sys"), "C:\\Windows\\a.sys");
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("DEBUG qnl_hostinfo::windows_utils: SystemRoot env var unavailable, falling back to "
                          "\"C:\\Windows\" graceful_degradation=true error=environment variable not found"));
}

}  // namespace
