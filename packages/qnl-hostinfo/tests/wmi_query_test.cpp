// The query texts of the WMI rows, the identifier checks, and reading query results into rows.

#include <gtest/gtest.h>

#include "qnl_hostinfo/wmi_row_records.hpp"
#include "qnl_platform/cim.hpp"
#include "qnl_platform/utf16.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

// Rows whose names fail the identifier checks.
struct BadClassRow {
  std::optional<std::uint32_t> Good;
};
struct BadPropertyRow {
  std::optional<std::uint32_t> Fine;
  std::optional<std::uint32_t> Bad;
  std::optional<std::uint32_t> Later;
};
template <>
inline constexpr auto qnl_hostinfo::wmi_schema<BadClassRow> =
    qnl_hostinfo::wmi_row<BadClassRow>("1Win32_Thing", "ROOT\\CIMV2", qnl_hostinfo::wmi_prop<&BadClassRow::Good>("x-y"));
template <>
inline constexpr auto qnl_hostinfo::wmi_schema<BadPropertyRow> = qnl_hostinfo::wmi_row<BadPropertyRow>(
    "Win32_Thing", "ROOT\\CIMV2", qnl_hostinfo::wmi_prop<&BadPropertyRow::Fine>("Fine2"),
    qnl_hostinfo::wmi_prop<&BadPropertyRow::Bad>("Bad Name"), qnl_hostinfo::wmi_prop<&BadPropertyRow::Later>(""));

namespace {

using namespace qnl_hostinfo;
namespace cim = qnl_platform::cim;
using qnl_platform_testing::MachineDir;

template <class T>
std::string text_of() {
  auto t = typed_query_text<T>();
  return t ? *t : "error: " + t.error().message();
}

TEST(WmiQueries, TextOfEachRow) {
  struct Case {
    std::string got;
    std::string_view expected;
  } cases[] = {
      {text_of<MSFT_MpPreference>(), "SELECT DisableTamperProtection FROM MSFT_MpPreference "},
      {text_of<MSFT_MpComputerStatus>(),
       "SELECT AntivirusEnabled,AntivirusSignatureVersion,AntivirusSignatureAge,AntivirusSignatureLastUpdated,"
       "RealtimeProtectionEnabled,BehaviorMonitorEnabled,IoavProtectionEnabled,OnAccessProtectionEnabled,"
       "AMServiceEnabled,NISEnabled,FullScanEndTime,QuickScanEndTime FROM MSFT_MpComputerStatus "},
      {text_of<Win32_ComputerSystem>(), "SELECT PartOfDomain,Domain,Manufacturer,Model FROM Win32_ComputerSystem "},
      {text_of<Win32_VideoController>(),
       "SELECT Name,AdapterRAM,PNPDeviceID,DriverVersion,DriverDate,Status FROM Win32_VideoController "},
      {text_of<Win32_DeviceGuard>(),
       "SELECT VirtualizationBasedSecurityStatus,SecurityServicesRunning FROM Win32_DeviceGuard "},
      {text_of<MSFT_NetFirewallProfile>(),
       "SELECT Name,Enabled,DefaultInboundAction,DefaultOutboundAction FROM MSFT_NetFirewallProfile "},
      {text_of<Win32_BIOS>(), "SELECT SerialNumber,Version,ReleaseDate FROM Win32_BIOS "},
      {text_of<Win32_BaseBoard>(), "SELECT SerialNumber,Product,Manufacturer FROM Win32_BaseBoard "},
      {text_of<Win32_EncryptableVolume>(),
       "SELECT DeviceID,DriveLetter,VolumeType,EncryptionMethod,ConversionStatus,ProtectionStatus FROM "
       "Win32_EncryptableVolume "},
      {text_of<Win32_Processor>(), "SELECT Name,NumberOfCores,NumberOfLogicalProcessors FROM Win32_Processor "},
      // rows read with fixed texts
      {text_of<DeviceGuard>(), "SELECT UserModeCodeIntegrityPolicyEnforcementStatus FROM Win32_DeviceGuard"},
      {text_of<DeviceGuardCiPolicy>(), "SELECT CodeIntegrityPolicyEnforcementStatus FROM Win32_DeviceGuard"},
      {text_of<WmiFirewallRule>(),
       "SELECT InstanceID, ElementName, DisplayName, Enabled, Direction, Action, Profiles FROM MSFT_NetFirewallRule"},
      {text_of<WmiPortFilter>(), "SELECT InstanceID, Protocol, LocalPort, RemotePort FROM MSFT_NetProtocolPortFilter"},
      {text_of<WmiAddressFilter>(), "SELECT InstanceID, LocalAddress, RemoteAddress FROM MSFT_NetAddressFilter"},
      {text_of<Win32_PnPSignedDriver>(),
       "SELECT DeviceID, IsSigned, Signer FROM Win32_PnPSignedDriver WHERE DeviceClass='Display'"},
      // the class is checked first, then the properties in order, the first failure wins
      {text_of<BadClassRow>(), "error: An identifier must start with '_' or an alphabetic character"},
      {text_of<BadPropertyRow>(), "error: An identifier must only consist of '_', alphabetic, or numeric characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  EXPECT_EQ(wmi_schema<DeviceGuard>.wmi_class, "Win32_DeviceGuard");
  EXPECT_EQ(wmi_schema<Win32UserAccountRow>.wmi_class, "Win32_UserAccount");
}

TEST(WmiQueries, IdentifierChecks) {
  constexpr std::string_view kEmpty = "An empty string is not a valid namespace, class, or property name";
  constexpr std::string_view kStart = "An identifier must start with '_' or an alphabetic character";
  constexpr std::string_view kRest = "An identifier must only consist of '_', alphabetic, or numeric characters";
  struct Case {
    std::string_view text;
    std::string_view error;  // "" when valid
  } cases[] = {
      {"", kEmpty},
      {"Win32_Processor", ""},
      {"_x9", ""},
      {"9x", kStart},
      {"-x", kStart},
      {"Name With Blank", kRest},
      {"Name-Hyphen", kRest},
      {"Name.Dot", kRest},
      {"\xC2\x80\xEF\xBF\xAF", ""},      // U+0080 then U+FFEF: both in range, first and later
      {"A\xEF\xBF\xB0", kRest},          // U+FFF0
      {"\xEF\xBF\xB0", kStart},
      {"A\xF0\x9F\x98\x80", kRest},      // outside the Basic Multilingual Plane
      {"\xC3\xA9t\xC3\xA9", ""},         // accented letters
  };
  for (const auto& c : cases) {
    auto r = check_wql_identifier(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
  }
}

// Records the texts it is asked, answering with no rows.
class CountingConnection final : public qnl_platform::WmiConnection {
 public:
  std::vector<std::u16string> asked;
  std::uint32_t flags = 0;
  qnl_platform::win32::HResult hr = 0;
  qnl_platform::win32::HResult exec_query(std::u16string_view wql, std::uint32_t f,
                                          std::vector<qnl_platform::WmiRow>* rows) override {
    asked.emplace_back(wql);
    flags = f;
    rows->clear();
    return hr;
  }
  qnl_platform::win32::HResult exec_method(std::u16string_view, std::u16string_view, const qnl_platform::WmiRow&,
                                           qnl_platform::WmiRow*) override {
    return qnl_platform::win32::kE_NOTIMPL;
  }
};

TEST(WmiQueries, ExecutionAndItsFailures) {
  CountingConnection c;
  EXPECT_EQ(typed_query<BadClassRow>(c).error().message(), "An identifier must start with '_' or an alphabetic character");
  EXPECT_TRUE(c.asked.empty());  // nothing sent
  auto none = typed_query<Win32_Processor>(c);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());  // no instance: an empty list
  EXPECT_EQ(c.flags, 0x30u);
  c.hr = cim::kWbemInvalidNamespace;
  EXPECT_EQ(typed_query<Win32_Processor>(c).error().message(), "HRESULT Call failed with: 0x8004100E");
  EXPECT_EQ(WmiQueryError::hresult(0).message(), "HRESULT Call failed with: 0x0");
  EXPECT_EQ(WmiQueryError::null_object().message(), "Null pointer was sent as part of query result");
}

TEST(WmiQueries, RowsFromARecordedMachine) {
  MachineDir dir;
  dir.write("wmi.toml", R"(
[[query]]
namespace = 'ROOT\StandardCimv2'
wql = 'SELECT InstanceID, Protocol, LocalPort, RemotePort FROM MSFT_NetProtocolPortFilter'
[[query.rows]]
InstanceID = { cim = "string", value = "rule-a" }
Protocol = { cim = "string", value = "TCP" }
LocalPort = { cim = "string", array = true, value = ["80", "443"] }
RemotePort = { cim = "string", array = true }
[[query.rows]]
InstanceID = { cim = "string", value = "rule-b" }
Protocol = { cim = "string" }
LocalPort = { cim = "string", array = true, value = [] }
RemotePort = { cim = "string", array = true, value = ["Any"] }

[[query]]
namespace = 'ROOT\StandardCimv2'
wql = 'SELECT InstanceID, ElementName, DisplayName, Enabled, Direction, Action, Profiles FROM MSFT_NetFirewallRule'
[[query.rows]]
InstanceID = { cim = "string", value = "first" }
ElementName = { cim = "string" }
DisplayName = { cim = "string" }
Enabled = { cim = "uint16", value = 1 }
Direction = { cim = "sint32", value = 2 }
Action = { cim = "uint16", value = 2 }
Profiles = { cim = "uint16", value = 65535 }
[[query.rows]]
InstanceID = { cim = "string", value = "second" }
ElementName = { cim = "string" }
DisplayName = { cim = "string" }
Enabled = { cim = "uint16", value = 1 }
Direction = { cim = "sint32", value = 70000 }
Action = { cim = "uint16", value = 2 }
Profiles = { cim = "uint16" }

[[query]]
namespace = 'ROOT\StandardCimv2'
wql = 'SELECT Name,Enabled,DefaultInboundAction,DefaultOutboundAction FROM MSFT_NetFirewallProfile '
[[query.rows]]
Name = { cim = "string", value = "Domain" }
Enabled = { cim = "uint16", value = 1 }
DefaultInboundAction = { cim = "uint16", value = 4 }
)");
  auto machine = dir.load();
  ASSERT_TRUE(machine) << machine.error();
  auto session = wmi_connect_namespace_checked((*machine)->wmi(), "root\\standardcimv2");  // any case
  ASSERT_TRUE(session) << session.error();

  auto filters = typed_query<WmiPortFilter>(*session);
  ASSERT_TRUE(filters) << filters.error();
  ASSERT_EQ(filters->size(), 2u);
  EXPECT_EQ((*filters)[0].LocalPort, (std::vector<std::string>{"80", "443"}));
  EXPECT_EQ((*filters)[0].RemotePort, std::nullopt);
  EXPECT_EQ((*filters)[1].Protocol, std::nullopt);
  EXPECT_EQ((*filters)[1].LocalPort, std::vector<std::string>{});
  EXPECT_EQ((*filters)[1].InstanceID, "rule-b");

  // The second row's Direction does not fit 16 bits: the whole query fails, the first row too.
  EXPECT_EQ(typed_query<WmiFirewallRule>(*session).error().message(),
            "invalid value: integer `70000`, expected u16");

  // A property the object lacks fails the row: never an absent field.
  EXPECT_EQ(typed_query<MSFT_NetFirewallProfile>(*session).error().message(), "HRESULT Call failed with: 0x80041002");

  // A text the machine does not hold, one blank short included.
  EXPECT_EQ(text_query<MSFT_NetFirewallProfile>(
                *session->connection, "SELECT Name,Enabled,DefaultInboundAction,DefaultOutboundAction FROM MSFT_NetFirewallProfile")
                .error()
                .message(),
            "HRESULT Call failed with: 0x80041017");
}

}  // namespace
