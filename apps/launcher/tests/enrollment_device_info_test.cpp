// The enrollment's device description read from a posture record in its wire form: the operating
// system's fields and the hardware keys of its platform details, and a value that is no posture
// record.

#include <gtest/gtest.h>

#include "launcher/credentials/enrollment.hpp"
#include "qnl_posture_evidence/posture_records.hpp"

namespace {

namespace pe = qnl_posture_evidence;
using qnl_wire::JsonValue;

// A posture record as the local service writes it, with `hardware` under the platform details.
JsonValue wire_posture(JsonValue hardware) {
  pe::WirePostureData p;
  p.collected_at = qnl_wire::utc_now();
  p.current_process.pid = 42;
  p.current_process.executable_path = "C:\\Program Files\\tarnu\\tarnu.exe";
  p.os_info.family = pe::OsFamily::Windows;
  p.os_info.version = "22631.4890";
  p.os_info.version_display = "Windows windows11 Pro";
  p.os_info.kernel_version = "10.0.22631";
  p.os_info.hostname = "WIN11-PRO";
  p.os_info.total_memory_bytes = 17179869184u;
  p.os_info.platform_details = JsonValue::object();
  p.os_info.platform_details.insert("edition", "Pro");
  if (!hardware.is_null()) p.os_info.platform_details.insert("hardware_info", std::move(hardware));
  p.security_info.family = pe::OsFamily::Windows;
  p.evidence = JsonValue::object();
  return qnl_wire::to_json_value_of(p);
}

TEST(EnrollmentDeviceInfo, TakesTheOperatingSystemAndTheHardwareKeysOfAPostureRecord) {
  JsonValue hardware = JsonValue::object();
  hardware.insert("product_name", "");  // empty: the next key counts
  hardware.insert("system_model", "Surface Laptop 5");
  hardware.insert("board_vendor", "Microsoft Corporation");
  hardware.insert("serial_number", 12345);  // a number never counts
  hardware.insert("bios_serial", "0F0A77");
  const JsonValue posture = wire_posture(hardware);

  auto info = launcher::credentials::enrollment_device_info(posture);
  ASSERT_TRUE(info) << info.error().report();
  EXPECT_EQ(info->hostname, "WIN11-PRO");
  EXPECT_EQ(info->os_family, qv_ai_domain::OsFamily::Windows);
  EXPECT_EQ(info->os_version, "22631.4890");
  EXPECT_EQ(info->os_display, "Windows windows11 Pro");
  EXPECT_EQ(info->kernel_version, "10.0.22631");
  EXPECT_EQ(info->total_memory_bytes, 17179869184u);
  EXPECT_EQ(info->hardware_model, "Surface Laptop 5");
  EXPECT_EQ(info->hardware_vendor, "Microsoft Corporation");
  EXPECT_EQ(info->device_serial, "0F0A77");
  EXPECT_EQ(info->platform_details, *posture.find("os_info")->find("platform_details"));

  // Without hardware keys the three hardware fields stay absent.
  auto bare = launcher::credentials::enrollment_device_info(wire_posture(JsonValue()));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->hardware_model || bare->hardware_vendor || bare->device_serial);
}

TEST(EnrollmentDeviceInfo, AValueThatIsNoPostureRecordIsAnError) {
  // The keys of the description itself at the top level are not a posture record.
  auto flat = qnl_wire::parse_json(R"({"hostname":"h","os_family":"linux","os_version":"12","os_display":"Debian"})");
  ASSERT_TRUE(flat);
  auto info = launcher::credentials::enrollment_device_info(*flat);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message(), "read posture record");
}

}  // namespace
