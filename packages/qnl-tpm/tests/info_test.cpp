// Decoding the TPM's fixed properties into its description.

#include "qnl_tpm/info.hpp"

#include <gtest/gtest.h>

#include "qnl_tpm/diagnostic.hpp"

namespace {

using qnl_tpm::decode_tpm_info;
using qnl_tpm::firmware_version_text;

constexpr std::uint32_t kAmd = 0x414D4400;
constexpr std::uint32_t kIfx = 0x49465800;
constexpr std::uint32_t kAbcd = 0x41424344;

TEST(FirmwareVersion, Forms) {
  struct Case {
    std::optional<std::uint32_t> maker, v1, v2;
    std::string version;
  };
  const Case cases[] = {
      {kIfx, 0x0007003F, std::nullopt, "0.7.0.63"},           // byte form
      {kIfx, 0x20191023, 0x00163636, "2019-10-23"},           // date form
      {kIfx, 0x20191323, std::nullopt, "32.25.19.35"},        // month 13: no date, byte form
      {kAmd, 0x00030005, 7, "3.5.0.7"},
      {kAmd, 0x00030005, 300, "3.5"},
      {kAmd, 0x00030005, std::nullopt, "3.5"},
      {kAbcd, 0x20300131, std::nullopt, "2030-01-31"},        // unlisted maker: non-AMD rules
      {std::nullopt, std::nullopt, std::nullopt, "0.0"},      // nothing reported
      {kIfx, 0x01C800C8, std::nullopt, "456.200"},            // byte limits exceeded: H.L
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firmware_version_text(c.maker, c.v1, c.v2), c.version) << c.version;
  }
}

TEST(TpmInfoDecode, SoftwareTpmProperties) {
  // The fixed properties of swtpm 0.7.
  std::map<std::uint32_t, std::uint32_t> props = {
      {0x101, 0},          {0x102, 0xA4},       {0x105, 0x49424D00}, {0x106, 0x53572020},
      {0x107, 0x2054504D}, {0x108, 0},          {0x109, 0},          {0x10A, 1},
      {0x10B, 0x20191023}, {0x10C, 0x00163636},
  };
  auto info = decode_tpm_info(props, {0x0001, 0x0004, 0x000B, 0x0023, 0x7777});
  EXPECT_EQ(qnl_tpm::diagnostic(info),
            "TpmInfo { manufacturer: Some(WellKnown(IBM)), firmware_version: FirmwareVersion { version: "
            "\"2019-10-23\", raw_1: Some(538513443), raw_2: Some(1455670) }, vendor_string: Some(\"SW   TPM\"), "
            "vendor_tpm_type: Some(1), spec_level: Level0, spec_revision: \"1.64\", algorithms: [\"Rsa\", "
            "\"Sha1\", \"Sha256\", \"Ecc\"] }");
}

TEST(TpmInfoDecode, EdgeCases) {
  // Vendor words: four printable characters, then three and a zero byte; 3 and 4 absent.
  auto v = decode_tpm_info({{0x106, 0x41424344}, {0x107, 0x45464700}}, {});
  EXPECT_EQ(v.vendor_string, "ABCDEFG");
  EXPECT_FALSE(v.manufacturer.has_value());
  EXPECT_EQ(v.spec_revision, "");
  EXPECT_EQ(v.firmware_version.version, "0.0");

  EXPECT_EQ(decode_tpm_info({{0x102, 159}}, {}).spec_revision, "1.59");
  EXPECT_EQ(decode_tpm_info({{0x102, 105}}, {}).spec_revision, "1.5");
  EXPECT_EQ(decode_tpm_info({{0x101, 7}}, {}).spec_level.value, 7u);
  // Vendor words of blanks only leave no vendor string.
  EXPECT_FALSE(decode_tpm_info({{0x106, 0x20202020}}, {}).vendor_string.has_value());
  auto unknown = decode_tpm_info({{0x105, kAbcd}}, {});
  EXPECT_EQ(qnl_tpm::diagnostic(unknown.manufacturer), "Some(Unknown(1094861636))");
}

}  // namespace
