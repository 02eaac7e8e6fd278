// WMI of a recorded machine: wmi.toml, what connecting and querying answer, what a bad file says.

#include <gtest/gtest.h>

#include "qnl_platform/cim.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

namespace {

using namespace qnl_platform;
using qnl_platform_testing::MachineDir;

constexpr std::string_view kFile = R"(
[[namespace]]
name = 'root\Microsoft\Windows\Defender'
hresult = 0x80041003

[[namespace]]
name = 'ROOT\Empty'

[[query]]
namespace = 'ROOT\CIMV2'
wql = 'SELECT A,B FROM X '
[[query.rows]]
B = { cim = "uint32", value = -1 }
A = { cim = "uint64", value = "18446744073709551615" }
C = { cim = "uint32", array = true, value = [1, { null = true }] }
D = { cim = "string", empty = true }
E = { cim = "object", value = "Inner", interface = true }
[[query.rows]]

[[query]]
namespace = 'ROOT\CIMV2'
wql = 'SELECT A FROM Y '
hresult = 0x80041010

[[method]]
namespace = 'ROOT\CIMV2\Security\MicrosoftVolumeEncryption'
path = 'Win32_EncryptableVolume.DeviceID="\\?\Volume{1}\"'
method = 'GetLockStatus'
out = { ReturnValue = { cim = "uint32", value = 0 }, LockStatus = { cim = "uint32", value = 1 } }
)";

TEST(RecordedWmi, AnswersWhatTheFileRecords) {
  MachineDir dir;
  dir.write("wmi.toml", kFile);
  auto m = dir.load();
  ASSERT_TRUE(m) << m.error();
  Wmi& wmi = (*m)->wmi();
  std::unique_ptr<WmiConnection> c;
  EXPECT_EQ(wmi.connect(u"root\\cimv2", &c), win32::kS_OK);  // namespaces: any case
  ASSERT_TRUE(c);
  std::vector<WmiRow> rows;
  ASSERT_EQ(c->exec_query(u"SELECT A,B FROM X ", 0x30, &rows), win32::kS_OK);
  ASSERT_EQ(rows.size(), 2u);
  const WmiRow& r = rows[0];
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].first, u"B");  // the file's order
  EXPECT_EQ(r[0].second, (CimValue{cim::kUint32, std::int64_t{-1}}));
  EXPECT_EQ(r[1].second, (CimValue{cim::kUint64, std::u16string(u"18446744073709551615")}));
  EXPECT_EQ(r[2].second, (CimValue{cim::kUint32 | cim::kArrayFlag,
                                   std::vector<CimValue>{{cim::kUint32, std::int64_t{1}}, {cim::kUint32, CimNull{}}}}));
  EXPECT_EQ(r[3].second, (CimValue{cim::kString, CimEmpty{}}));
  EXPECT_EQ(r[4].second, (CimValue{cim::kObject, CimObject{false, u"Inner"}}));
  EXPECT_TRUE(rows[1].empty());
  EXPECT_EQ(c->exec_query(u"SELECT A,B FROM X", 0x30, &rows), cim::kWbemInvalidQuery);  // exact texts only
  EXPECT_EQ(c->exec_query(u"SELECT A FROM Y ", 0x30, &rows), cim::kWbemInvalidClass);

  EXPECT_EQ(wmi.connect(u"ROOT\\Missing", &c), cim::kWbemInvalidNamespace);
  EXPECT_FALSE(c);
  EXPECT_EQ(wmi.connect(u"ROOT\\Microsoft\\Windows\\Defender", &c), static_cast<win32::HResult>(0x80041003u));
  ASSERT_EQ(wmi.connect(u"root\\empty", &c), win32::kS_OK);
  EXPECT_EQ(c->exec_query(u"SELECT A,B FROM X ", 0x30, &rows), cim::kWbemInvalidQuery);  // queries stay in their namespace

  ASSERT_EQ(wmi.connect(u"ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption", &c), win32::kS_OK);
  WmiRow out;
  ASSERT_EQ(c->exec_method(u"Win32_EncryptableVolume.DeviceID=\"\\\\?\\Volume{1}\\\"", u"GetLockStatus", {}, &out),
            win32::kS_OK);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(c->exec_method(u"Win32_EncryptableVolume.DeviceID=\"x\"", u"GetLockStatus", {}, &out), cim::kWbemNotFound);

  // Without wmi.toml the facility is unavailable.
  MachineDir bare;
  auto plain = bare.load();
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)->wmi().connect(u"ROOT\\CIMV2", &c), win32::kE_NOTIMPL);
}

TEST(RecordedWmi, BadFilesAreRefusedWithTheirPlace) {
  struct Case {
    std::string text;
    std::string error_tail;
  } cases[] = {
      {"[[queries]]\n", "/wmi.toml:1:1: unknown section `queries` (expected one of: namespace, query, method)"},
      {"[[query]]\nnamespace = 'ROOT\\CIMV2'\n", "/wmi.toml:1:1: a query needs `wql`"},
      {"[[query]]\nnamespace = 'N'\nwql = 'Q'\n[[query.rows]]\nA = { cim = \"unit32\", value = 1 }\n",
       "/wmi.toml:5:13: `rows.A.cim`: unknown CIM type \"unit32\""},
      {"[[query]]\nnamespace = 'N'\nwql = 'Q'\n[[query.rows]]\nA = { cim = \"uint32\", vaule = 1 }\n",
       "/wmi.toml:5:31: unknown key `rows.A.vaule` (expected one of: cim, value, empty, array, interface)"},
      {"[[query]]\nnamespace = 'N'\nwql = 'Q'\n[[query.rows]]\nA = { cim = \"uint32\", value = 4294967296 }\n",
       "/wmi.toml:5:31: `rows.A`: 4294967296 cannot be delivered for a uint32 property"},
      {"[[query]]\nnamespace = 'N'\nwql = 'Q'\n[[query.rows]]\nA = { cim = \"boolean\", value = 1 }\n",
       "`rows.A` must be true or false for a boolean property"},
      {"[[query]]\nnamespace = 'N'\nwql = 'Q'\nhresult = 5\n", "`query.hresult` must be a failure HRESULT"},
      {"[[query]]\nnamespace = 'N'\nwql = 'Q'\n[[query]]\nnamespace = 'n'\nwql = 'Q'\n",
       "/wmi.toml:4:1: the query is listed twice in its namespace: Q"},
  };
  for (const auto& c : cases) {
    MachineDir dir;
    dir.write("wmi.toml", c.text);
    auto m = dir.load();
    ASSERT_FALSE(m) << c.text;
    EXPECT_NE(m.error().find(c.error_tail), std::string::npos) << m.error();
  }
}

}  // namespace
