// Security Center of a recorded machine (wsc.toml) and of a machine without it.

#include <gtest/gtest.h>

#include "qnl_platform_testing/machine_dir.hpp"

namespace {

using namespace qnl_platform;
using qnl_platform_testing::MachineDir;

TEST(RecordedWsc, WalksTheRecordedList) {
  MachineDir dir;
  dir.write("wsc.toml", R"(
[[product]]
name = "Windows Defender"
state = 0
signature_status = 1
remediation_path = '%ProgramFiles%\Windows Defender\MSASCui.exe'

[[product]]
name = "Other"
state = 7
fail = { name = 0x80004005 }
)");
  auto m = dir.load();
  ASSERT_TRUE(m) << m.error();
  auto& wsc = (*m)->security_center();
  EXPECT_EQ(wsc.co_initialize(), win32::kS_OK);
  std::unique_ptr<WscProductList> list;
  ASSERT_EQ(wsc.create_product_list(&list), win32::kS_OK);
  std::int32_t n = -1;
  ASSERT_EQ(list->initialize(kWscProviderAntivirus), win32::kS_OK);
  ASSERT_EQ(list->count(&n), win32::kS_OK);
  EXPECT_EQ(n, 2);
  std::unique_ptr<WscProduct> p;
  ASSERT_EQ(list->item(0, &p), win32::kS_OK);
  std::u16string text;
  std::uint32_t v = 9;
  EXPECT_EQ(p->product_name(&text), win32::kS_OK);
  EXPECT_EQ(text, u"Windows Defender");
  EXPECT_EQ(p->product_state(&v), win32::kS_OK);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(p->signature_status(&v), win32::kS_OK);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(p->remediation_path(&text), win32::kS_OK);
  EXPECT_EQ(text, u"%ProgramFiles%\\Windows Defender\\MSASCui.exe");
  ASSERT_EQ(list->item(1, &p), win32::kS_OK);
  EXPECT_EQ(p->product_name(&text), win32::kE_FAIL);
  EXPECT_EQ(p->product_state(&v), win32::kS_OK);
  EXPECT_EQ(v, 7u);  // kept as recorded
  EXPECT_EQ(p->remediation_path(&text), win32::kS_OK);
  EXPECT_EQ(text, u"");
  EXPECT_LT(list->item(2, &p), 0);
  EXPECT_FALSE(p);

  // Another provider lists none of the antivirus products.
  std::unique_ptr<WscProductList> firewalls;
  ASSERT_EQ(wsc.create_product_list(&firewalls), win32::kS_OK);
  ASSERT_EQ(firewalls->initialize(1), win32::kS_OK);
  ASSERT_EQ(firewalls->count(&n), win32::kS_OK);
  EXPECT_EQ(n, 0);
}

TEST(RecordedWsc, WithoutSecurityCenterTheClassIsNotRegistered) {
  MachineDir dir;
  auto m = dir.load();
  ASSERT_TRUE(m);
  for (Machine* machine : {m->get(), linux_host().get()}) {
    auto& wsc = machine->security_center();
    EXPECT_EQ(wsc.co_initialize(), win32::kS_OK);
    std::unique_ptr<WscProductList> list;
    EXPECT_EQ(wsc.create_product_list(&list), kRegdbClassNotRegistered);
    EXPECT_FALSE(list);
    EXPECT_EQ(win32::hresult_text(kRegdbClassNotRegistered), "Class not registered (0x80040154)");
  }
}

TEST(RecordedWsc, BadFilesAreRefusedWithTheirPlace) {
  struct Case {
    std::string text;
    std::string error_tail;
  } cases[] = {
      {"[[products]]\n", "/wsc.toml:1:1: unknown section `products` (expected one of: fail, product)"},
      {"[fail]\ncreate = 5\n", "/wsc.toml:2:10: `fail.create` must be a failure HRESULT (0x80000000 or above)"},
      {"[fail]\nlist = 0x80004005\n", "unknown key `fail.list` (expected one of: co_initialize, create, initialize, count)"},
      {"[[product]]\nname = 1\n", "/wsc.toml:2:8: `product.name` must be a string"},
      {"[[product]]\nstate = -1\n", "`product.state` must be an integer from 0 to 4294967295"},
      {"[[product]]\nfail = { nme = 0x80004005 }\n", "unknown key `product.fail.nme`"},
  };
  for (const auto& c : cases) {
    MachineDir dir;
    dir.write("wsc.toml", c.text);
    auto m = dir.load();
    ASSERT_FALSE(m) << c.text;
    EXPECT_NE(m.error().find(c.error_tail), std::string::npos) << m.error();
  }
}

}  // namespace
