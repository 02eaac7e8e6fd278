#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qnl_posture_evidence/host_config_records.hpp"
#include "qnl_wire/cbor.hpp"
#include "qnl_wire/read_paths.hpp"
#include "record_census.hpp"

using namespace qnl_posture_evidence;
using qnl_wire::hex_encode;
using qnl_wire::ReadPath;

namespace {

const qnl_wire::UtcTimestamp kAt = qnl_wire::from_civil(2025, 1, 2, 3, 4, 5, 0);
const std::string kAtText = "2025-01-02T03:04:05Z";

ConfValue conf_string(std::string s) { return ConfValue(std::in_place_index<0>, std::move(s)); }
ConfValue conf_int(std::int64_t i) { return ConfValue(std::in_place_index<1>, i); }
ConfValue conf_float(double d) { return ConfValue(std::in_place_index<2>, NullableFloat{d}); }
ConfValue conf_bool(bool b) { return ConfValue(std::in_place_index<3>, b); }
ConfValue conf_null() { return ConfValue(std::in_place_index<6>); }

TEST(HostConfigRecords, Census) {
  EXPECT_EQ(field_census<ConfQueryResult>(), "path, key, format omitted, exists, value omitted, collected_at");
  EXPECT_EQ(variant_census<ConfValue>(), "string, integer, float, boolean, array, table, null");
  EXPECT_EQ(qnl_wire::schema<ConfValue>.tag, "type");
  EXPECT_EQ(qnl_wire::schema<ConfValue>.content, "value");
  EXPECT_EQ(field_census<CpuInfo>(), "model_name omitted, physical_cores omitted, logical_cores omitted, collected_at");
  EXPECT_EQ(field_census<VirtualizationInfo>(), "virtualized, vm_type omitted, detection_methods, container_type omitted");
  EXPECT_EQ(variant_census<PlatformId>(), "numeric, opaque, unknown");
  EXPECT_EQ(qnl_wire::schema<PlatformId>.tag, "kind");
  EXPECT_EQ(qnl_wire::schema<PlatformId>.content, "value");
  EXPECT_EQ(field_census<WindowsGpuEntryClaim>(),
            "name omitted, vendor_id omitted, device_id omitted, vram_bytes omitted, is_integrated omitted, "
            "is_hardware, driver_version omitted, driver_date omitted, driver_is_signed omitted, driver_signer "
            "omitted, pnp_device_id omitted, nvml_uuid omitted, nvml_serial omitted, nvml_vbios_version omitted, "
            "nvml_ecc_enabled omitted, nvml_driver_version omitted");
  EXPECT_EQ(field_census<LinuxGpuEntryClaim>(),
            "name omitted, vendor_id omitted, device_id omitted, vram_bytes omitted, is_integrated omitted, "
            "is_hardware, pci_address omitted, drm_driver omitted, driver_version omitted, driver_is_in_tree "
            "omitted, driver_is_signed omitted, driver_signer omitted, vbios_version omitted, iommu_group omitted, "
            "is_vfio_passthrough, nvidia_gpu_uuid omitted, amdgpu_unique_id omitted, nvml_uuid omitted, nvml_serial "
            "omitted, nvml_vbios_version omitted, nvml_ecc_enabled omitted, nvml_driver_version omitted");
  EXPECT_EQ(field_census<WindowsGpuInfoClaim>(), "gpus, collected_at");
  EXPECT_EQ(field_census<LinuxGpuInfoClaim>(), "gpus, iommu_available, collected_at");
  EXPECT_EQ(variant_census<GpuInfoClaim>(), "windows, linux");
  EXPECT_EQ(qnl_wire::schema<GpuInfoClaim>.tag, "platform");
  EXPECT_EQ(qnl_wire::schema<GpuInfoClaim>.content, "data");

  unit_census<VmType>({"qemu", "kvm", "vmware", "virtualbox", "hyperv", "xen", "parallels", "bhyve", "apple_vz",
                       "gce", "ec2", "azure", "openstack", "other"});
  unit_census<ContainerType>({"docker", "lxc", "openvz", "systemd_nspawn", "kubernetes", "podman", "other"});
  unit_census<VirtualizationDetectionMethod>({"cpuid", "dmi", "device_tree", "hypervisor", "proc_cpuinfo", "cgroup"});
  // The landed vocabularies these records and the host records carry.
  unit_census<ConfFormat>({"toml", "json", "ini", "env"});
  unit_census<Platform>({"linux", "windows", "mac_os", "ios", "unknown"});
  unit_census<BinaryClass>({"bit32", "bit64"});
  EXPECT_EQ(qnl_wire::to_json(CpuArchitecture{CpuArchitecture::Kind::X86_64, {}}), R"("x86_64")");
  EXPECT_EQ(qnl_wire::to_json(CpuArchitecture{CpuArchitecture::Kind::Other, ""}), R"({"other":""})");
  EXPECT_EQ(qnl_wire::to_json(CpuArchitecture{CpuArchitecture::Kind::Other, "a\"b\\\x01"}),
            R"({"other":"a\"b\\\u0001"})");
}

// ---- configuration-file values ----

TEST(HostConfigRecords, ConfValueForms) {
  ConfTable table;
  table["port"] = conf_int(8080);
  table["hosts"] = ConfValue(std::in_place_index<4>, ConfArray{conf_string("a"), conf_null(), conf_bool(true)});
  table["ratio"] = conf_float(0.5);
  table["inner"] = ConfValue(std::in_place_index<5>, ConfTable{{"x", conf_int(-1)}});
  ConfValue v(std::in_place_index<5>, table);
  const std::string json =
      R"({"type":"table","value":{"hosts":{"type":"array","value":[{"type":"string","value":"a"},{"type":"null"},)"
      R"({"type":"boolean","value":true}]},"inner":{"type":"table","value":{"x":{"type":"integer","value":-1}}},)"
      R"("port":{"type":"integer","value":8080},"ratio":{"type":"float","value":0.5}}})";
  EXPECT_EQ(qnl_wire::to_json(v), json);
  EXPECT_EQ(qnl_wire::to_json(qnl_wire::to_json_value_of(v)), json);
  for (auto p : qnl_wire::kReadPaths) {
    auto back = qnl_wire::read_over<ConfValue>(json, p);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, v);
  }
  // Keys in another order, and a key read twice, give the same value (the later one wins).
  auto shuffled = qnl_wire::from_json<ConfValue>(
      R"({"value":{"ratio":{"type":"float","value":0.5},"port":{"type":"integer","value":1},)"
      R"("inner":{"type":"table","value":{"x":{"type":"integer","value":-1}}},"port":{"type":"integer","value":8080},)"
      R"("hosts":{"type":"array","value":[{"type":"string","value":"a"},["null",null],["boolean",true]]}},"type":"table"})");
  ASSERT_TRUE(shuffled) << shuffled.error().text();
  EXPECT_EQ(*shuffled, v);
  EXPECT_EQ(qnl_wire::to_json(*shuffled), json);

  EXPECT_EQ(qnl_wire::to_json(conf_null()), R"({"type":"null"})");
  EXPECT_EQ(cbor_hex(conf_null()), "a1" + t("type") + t("null"));
  EXPECT_EQ(cbor_hex(conf_int(8080)), "a2" + t("type") + t("integer") + t("value") + "191f90");
  EXPECT_EQ(qnl_wire::to_json(conf_int(-9223372036854775807 - 1)), R"({"type":"integer","value":-9223372036854775808})");
}

TEST(HostConfigRecords, NonFiniteFloatReadsBackAsNaN) {
  ConfValue inf = conf_float(std::numeric_limits<double>::infinity());
  EXPECT_EQ(qnl_wire::to_json(inf), R"({"type":"float","value":null})");
  EXPECT_EQ(qnl_wire::to_json(qnl_wire::to_json_value_of(inf)), R"({"type":"float","value":null})");
  EXPECT_EQ(cbor_hex(inf), "a2" + t("type") + t("float") + t("value") + "fb7ff0000000000000");
  for (auto p : qnl_wire::kReadPaths) {
    auto back = qnl_wire::read_over<ConfValue>(R"({"type":"float","value":null})", p);
    ASSERT_TRUE(back) << back.error().text();
    ASSERT_EQ(back->index(), 2u);
    EXPECT_TRUE(std::isnan(std::get<2>(*back).value));
    // NaN compares equal to NaN, so an answer read back equals the one written.
    EXPECT_EQ(*back, conf_float(std::numeric_limits<double>::quiet_NaN()));
  }
  // A query answer carrying it stays readable.
  ConfQueryResult r{"/etc/app.toml", "limit", ConfFormat::Toml, true, inf, kAt};
  auto back = qnl_wire::from_json<ConfQueryResult>(qnl_wire::to_json(r));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(std::isnan(std::get<2>(*back->value).value));
}

TEST(HostConfigRecords, ConfValueReading) {
  EXPECT_EQ(qnl_wire::read_mismatches<ConfValue>({
                {R"({"value":5,"type":"integer"})", "ok", "ok"},
                {R"({"type":"null"})", "ok", "ok"},
                {R"({"type":"null","value":null})", "ok", "ok"},
                {R"(["null",null])", "ok", "ok"},
                {R"({"type":"float","value":2})", "ok", "ok"},
                {R"({"type":{"boolean":null},"value":true})", "ok", "ok"},
                {R"({"x":[1,{"y":2}],"type":"boolean","value":true})", "ok", "ok"},
                {R"({"type":"string","value":"x","comment":1})", "ok", "ok"},
                {R"({"type":"Null"})",
                 "unknown variant `Null`, expected one of `string`, `integer`, `float`, `boolean`, `array`, `table`, "
                 "`null` at line 1 column 14",
                 "unknown variant `Null`, expected one of `string`, `integer`, `float`, `boolean`, `array`, `table`, "
                 "`null`"},
                {R"([1,7])", "invalid type: integer `1`, expected variant identifier at line 1 column 2", "ok"},
                {R"([7,null])", "invalid type: integer `7`, expected variant identifier at line 1 column 2",
                 "invalid value: integer `7`, expected variant index 0 <= i < 7"},
                {R"(["null"])", "invalid length 1, expected adjacently tagged enum ConfValue at line 1 column 8",
                 "invalid length 1, expected adjacently tagged enum ConfValue"},
                {R"(["boolean",true,1])", "trailing characters at line 1 column 17",
                 "invalid length 3, expected 2 elements in sequence"},
                {R"({"type":"null","value":0})",
                 "invalid type: integer `0`, expected unit variant ConfValue::Null at line 1 column 24",
                 "invalid type: integer `0`, expected unit variant ConfValue::Null"},
                {R"({"type":"string"})", "missing field `value` at line 1 column 17", "missing field `value`"},
                {R"({"value":"x"})", "missing field `type` at line 1 column 13", "missing field `type`"},
                {R"({})", "missing field `type` at line 1 column 2", "missing field `type`"},
                {R"({"type":"string","type":"string","value":"x"})", "duplicate field `type` at line 1 column 23",
                 "duplicate field `type`"},
                {R"({"type":"string","value":"x","value":"y"})", "duplicate field `value` at line 1 column 36",
                 "duplicate field `value`"},
                {R"({"type":"integer","value":1.5})",
                 "invalid type: floating point `1.5`, expected i64 at line 1 column 29",
                 "invalid type: floating point `1.5`, expected i64"},
                {R"({"type":"integer","value":9223372036854775808})",
                 "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 45",
                 "invalid value: integer `9223372036854775808`, expected i64"},
                {R"({"type":"boolean","value":"true"})",
                 "invalid type: string \"true\", expected a boolean at line 1 column 32",
                 "invalid type: string \"true\", expected a boolean"},
                {R"({"type":"float","value":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 27",
                 "invalid type: string \"1\", expected f64"},
                {R"({"type":"Integer","value":1})",
                 "unknown variant `Integer`, expected one of `string`, `integer`, `float`, `boolean`, `array`, "
                 "`table`, `null` at line 1 column 17",
                 "unknown variant `Integer`, expected one of `string`, `integer`, `float`, `boolean`, `array`, "
                 "`table`, `null`"},
                {R"("x")", "invalid type: string \"x\", expected adjacently tagged enum ConfValue at line 1 column 3",
                 "invalid type: string \"x\", expected adjacently tagged enum ConfValue"},
                // An error deep in a table fails the whole value.
                {R"({"type":"table","value":{"a":{"type":"array","value":[{"type":"bool","value":true}]}}})",
                 "unknown variant `bool`, expected one of `string`, `integer`, `float`, `boolean`, `array`, `table`, "
                 "`null` at line 1 column 68",
                 "unknown variant `bool`, expected one of `string`, `integer`, `float`, `boolean`, `array`, `table`, "
                 "`null`"},
            }),
            "");
  auto seven = qnl_wire::read_over<ConfValue>("[1,7]", ReadPath::Consume);
  ASSERT_TRUE(seven);
  EXPECT_EQ(*seven, conf_int(7));
  EXPECT_EQ(*qnl_wire::from_json<ConfValue>(R"({"value":5,"type":"integer"})"), conf_int(5));
  EXPECT_EQ(*qnl_wire::from_json<ConfValue>(R"({"type":"float","value":2})"), conf_float(2.0));
}

TEST(HostConfigRecords, ConfValueNestingIsBounded) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += R"({"type":"array","value":[)";
    s += R"({"type":"null"})";
    for (int i = 0; i < depth; ++i) s += "]}";
    return s;
  };
  for (auto p : qnl_wire::kReadPaths) {
    EXPECT_TRUE(qnl_wire::read_over<ConfValue>(nested(40), p));
    auto deep = qnl_wire::read_over<ConfValue>(nested(200), p);
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().message.find("recursion limit exceeded"), std::string::npos) << deep.error().message;
  }
}

TEST(HostConfigRecords, ConfQueryResultForms) {
  ConfQueryResult missing{"/etc/none.toml", "a.b", std::nullopt, false, std::nullopt, kAt};
  const std::string json = R"({"path":"/etc/none.toml","key":"a.b","exists":false,"collected_at":")" + kAtText + "\"}";
  EXPECT_EQ(qnl_wire::to_json(missing), json);
  EXPECT_EQ(cbor_hex(missing).substr(0, 2), "a4");
  for (auto p : qnl_wire::kReadPaths) {
    auto back = qnl_wire::read_over<ConfQueryResult>(json, p);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, missing);
  }
  ConfQueryResult bad{std::string("/etc/\xff.toml"), "k", ConfFormat::Ini, true, conf_null(), kAt};
  auto e = qnl_wire::encode_json(bad);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "path contains invalid UTF-8 characters");
  EXPECT_FALSE(qnl_wire::encode_cbor(bad));

  EXPECT_EQ(qnl_wire::read_mismatches<ConfQueryResult>({
                {R"({"path":"/p","key":"k","exists":true,"value":null,"collected_at":"2025-01-02T03:04:05Z"})", "ok",
                 "ok"},
                {R"({"path":"/p","key":"k","format":"yaml","exists":true,"collected_at":"2025-01-02T03:04:05Z"})",
                 "unknown variant `yaml`, expected one of `toml`, `json`, `ini`, `env` at line 1 column 38",
                 "unknown variant `yaml`, expected one of `toml`, `json`, `ini`, `env`"},
                {R"({"path":1,"key":"k","exists":true,"collected_at":"2025-01-02T03:04:05Z"})",
                 "invalid type: integer `1`, expected path string at line 1 column 9",
                 "invalid type: integer `1`, expected path string"},
                {R"({"path":"/p","key":"k","collected_at":"2025-01-02T03:04:05Z"})",
                 "missing field `exists` at line 1 column 61", "missing field `exists`"},
            }),
            "");
}

// ---- processor, virtualization, platform identifier ----

TEST(HostConfigRecords, CpuInfoForms) {
  CpuInfo bare{std::nullopt, std::nullopt, std::nullopt, kAt};
  EXPECT_EQ(qnl_wire::to_json(bare), R"({"collected_at":")" + kAtText + "\"}");
  EXPECT_EQ(cbor_hex(bare).substr(0, 2), "a1");
  EXPECT_EQ(qnl_wire::read_mismatches<CpuInfo>({
                {R"({"collected_at":"2025-01-02T03:04:05Z"})", "ok", "ok"},
                {R"({"physical_cores":null,"cores":{"a":[1]},"collected_at":"2025-01-02T03:04:05Z"})", "ok", "ok"},
                {R"([null,8,16,"2025-01-02T03:04:05Z"])", "ok", "ok"},
                {R"({})", "missing field `collected_at` at line 1 column 2", "missing field `collected_at`"},
                {R"({"physical_cores":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 20",
                 "invalid value: integer `-1`, expected u32"},
                {R"({"physical_cores":4294967296})",
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 28",
                 "invalid value: integer `4294967296`, expected u32"},
                {R"({"physical_cores":8.0})", "invalid type: floating point `8.0`, expected u32 at line 1 column 21",
                 "invalid type: floating point `8.0`, expected u32"},
                {R"(["m",1,2])", "invalid length 3, expected struct CpuInfo with 4 elements at line 1 column 9",
                 "invalid length 3, expected struct CpuInfo with 4 elements"},
                {R"({"logical_cores":1,"logical_cores":2,"collected_at":"2025-01-02T03:04:05Z"})",
                 "duplicate field `logical_cores` at line 1 column 34", "duplicate field `logical_cores`"},
            }),
            "");
}

TEST(HostConfigRecords, VirtualizationForms) {
  VirtualizationInfo bare;
  EXPECT_EQ(qnl_wire::to_json(bare), R"({"virtualized":false,"detection_methods":[]})");
  EXPECT_EQ(cbor_hex(bare), "a2" + t("virtualized") + "f4" + t("detection_methods") + "80");
  VirtualizationInfo vm{true, VmType::AppleVz,
                        {VirtualizationDetectionMethod::Cpuid, VirtualizationDetectionMethod::Dmi},
                        ContainerType::SystemdNspawn};
  EXPECT_EQ(qnl_wire::to_json(vm),
            R"({"virtualized":true,"vm_type":"apple_vz","detection_methods":["cpuid","dmi"],)"
            R"("container_type":"systemd_nspawn"})");
  auto seq = qnl_wire::from_json<VirtualizationInfo>(R"([true,null,["cgroup"],"docker"])");
  ASSERT_TRUE(seq) << seq.error().text();
  EXPECT_EQ(*seq, (VirtualizationInfo{true, std::nullopt, {VirtualizationDetectionMethod::Cgroup}, ContainerType::Docker}));
  EXPECT_EQ(qnl_wire::read_mismatches<VirtualizationInfo>({
                {R"({"virtualized":false,"detection_methods":[]})", "ok", "ok"},
                {R"({"virtualized":true,"vm_type":{"kvm":null},"detection_methods":["cpuid","dmi"],"container_type":null})",
                 "ok", "ok"},
                {R"({"virtualized":true})", "missing field `detection_methods` at line 1 column 20",
                 "missing field `detection_methods`"},
                {R"({})", "missing field `virtualized` at line 1 column 2", "missing field `virtualized`"},
                {R"({"virtualized":1,"detection_methods":[]})",
                 "invalid type: integer `1`, expected a boolean at line 1 column 16",
                 "invalid type: integer `1`, expected a boolean"},
                {R"({"virtualized":true,"vm_type":"KVM","detection_methods":[]})",
                 "unknown variant `KVM`, expected one of `qemu`, `kvm`, `vmware`, `virtualbox`, `hyperv`, `xen`, "
                 "`parallels`, `bhyve`, `apple_vz`, `gce`, `ec2`, `azure`, `openstack`, `other` at line 1 column 35",
                 "unknown variant `KVM`, expected one of `qemu`, `kvm`, `vmware`, `virtualbox`, `hyperv`, `xen`, "
                 "`parallels`, `bhyve`, `apple_vz`, `gce`, `ec2`, `azure`, `openstack`, `other`"},
                {R"({"virtualized":true,"vm_type":"hyper-v","detection_methods":[]})",
                 "unknown variant `hyper-v`, expected one of `qemu`, `kvm`, `vmware`, `virtualbox`, `hyperv`, `xen`, "
                 "`parallels`, `bhyve`, `apple_vz`, `gce`, `ec2`, `azure`, `openstack`, `other` at line 1 column 39",
                 "unknown variant `hyper-v`, expected one of `qemu`, `kvm`, `vmware`, `virtualbox`, `hyperv`, `xen`, "
                 "`parallels`, `bhyve`, `apple_vz`, `gce`, `ec2`, `azure`, `openstack`, `other`"},
                {R"({"virtualized":true,"detection_methods":"cpuid"})",
                 "invalid type: string \"cpuid\", expected a sequence at line 1 column 47",
                 "invalid type: string \"cpuid\", expected a sequence"},
                {R"({"virtualized":true,"detection_methods":["cpuid","bios"]})",
                 "unknown variant `bios`, expected one of `cpuid`, `dmi`, `device_tree`, `hypervisor`, "
                 "`proc_cpuinfo`, `cgroup` at line 1 column 55",
                 "unknown variant `bios`, expected one of `cpuid`, `dmi`, `device_tree`, `hypervisor`, "
                 "`proc_cpuinfo`, `cgroup`"},
                {R"({"virtualized":true,"detection_methods":[],"container_type":"Docker"})",
                 "unknown variant `Docker`, expected one of `docker`, `lxc`, `openvz`, `systemd_nspawn`, "
                 "`kubernetes`, `podman`, `other` at line 1 column 68",
                 "unknown variant `Docker`, expected one of `docker`, `lxc`, `openvz`, `systemd_nspawn`, "
                 "`kubernetes`, `podman`, `other`"},
                {R"([true,null,["cgroup"]])",
                 "invalid length 3, expected struct VirtualizationInfo with 4 elements at line 1 column 22",
                 "invalid length 3, expected struct VirtualizationInfo with 4 elements"},
                {R"([true,null,[],null,1])", "trailing characters at line 1 column 20",
                 "invalid length 5, expected 4 elements in sequence"},
            }),
            "");
}

TEST(HostConfigRecords, PlatformIdForms) {
  EXPECT_EQ(qnl_wire::to_json(PlatformId(std::in_place_index<0>, 1000u)), R"({"kind":"numeric","value":1000})");
  EXPECT_EQ(qnl_wire::to_json(PlatformId(std::in_place_index<1>, std::string("S-1-5-18"))),
            R"({"kind":"opaque","value":"S-1-5-18"})");
  EXPECT_EQ(qnl_wire::to_json(PlatformId(std::in_place_index<2>)), R"({"kind":"unknown"})");
  EXPECT_EQ(cbor_hex(PlatformId(std::in_place_index<2>)), "a1" + t("kind") + t("unknown"));
  EXPECT_EQ(*qnl_wire::from_json<PlatformId>(R"({"value":0,"kind":"numeric"})"), PlatformId(std::in_place_index<0>, 0u));
  EXPECT_EQ(qnl_wire::read_mismatches<PlatformId>({
                {R"({"kind":"numeric","value":4294967295})", "ok", "ok"},
                {R"(["opaque","abc"])", "ok", "ok"},
                {R"({"kind":"unknown","value":null})", "ok", "ok"},
                {R"({"kind":"numeric","value":4294967296})",
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 36",
                 "invalid value: integer `4294967296`, expected u32"},
                {R"({"kind":"numeric","value":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 28",
                 "invalid value: integer `-1`, expected u32"},
                {R"({"kind":"numeric","value":"12"})", "invalid type: string \"12\", expected u32 at line 1 column 30",
                 "invalid type: string \"12\", expected u32"},
                {R"({"kind":"opaque"})", "missing field `value` at line 1 column 17", "missing field `value`"},
                {R"(["opaque"])", "invalid length 1, expected adjacently tagged enum PlatformId at line 1 column 10",
                 "invalid length 1, expected adjacently tagged enum PlatformId"},
                {R"({"kind":"unknown","value":[]})",
                 "invalid type: sequence, expected unit variant PlatformId::Unknown at line 1 column 28",
                 "invalid type: sequence, expected unit variant PlatformId::Unknown"},
                {R"({"kind":"unknown","value":0})",
                 "invalid type: integer `0`, expected unit variant PlatformId::Unknown at line 1 column 27",
                 "invalid type: integer `0`, expected unit variant PlatformId::Unknown"},
                {R"({"kind":"Numeric","value":1})",
                 "unknown variant `Numeric`, expected one of `numeric`, `opaque`, `unknown` at line 1 column 17",
                 "unknown variant `Numeric`, expected one of `numeric`, `opaque`, `unknown`"},
                {R"([3,null])", "invalid type: integer `3`, expected variant identifier at line 1 column 2",
                 "invalid value: integer `3`, expected variant index 0 <= i < 3"},
            }),
            "");
  auto unknown = qnl_wire::read_over<PlatformId>("[2,null]", ReadPath::Consume);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->index(), 2u);
}

// ---- GPU inventories ----

TEST(HostConfigRecords, GpuClaimForms) {
  GpuInfoClaim empty(std::in_place_index<0>, WindowsGpuInfoClaim{{}, kAt});
  EXPECT_EQ(qnl_wire::to_json(empty),
            R"({"platform":"windows","data":{"gpus":[],"collected_at":")" + kAtText + "\"}}");
  EXPECT_EQ(cbor_hex(empty),
            "a2" + t("platform") + t("windows") + t("data") + "a2" + t("gpus") + "80" + t("collected_at") + t(kAtText));

  WindowsGpuEntryClaim none;
  EXPECT_EQ(qnl_wire::to_json(none), R"({"is_hardware":false})");
  EXPECT_EQ(cbor_hex(none), "a1" + t("is_hardware") + "f4");
  WindowsGpuEntryClaim nv;
  nv.is_hardware = true;
  nv.vendor_id = 4318;
  nv.vram_bytes = 4294967296ull;
  nv.driver_date = "2024-05-01";
  EXPECT_EQ(qnl_wire::to_json(nv),
            R"({"vendor_id":4318,"vram_bytes":4294967296,"is_hardware":true,"driver_date":"2024-05-01"})");
  EXPECT_EQ(cbor_hex(nv), "a4" + t("vendor_id") + "1910de" + t("vram_bytes") + "1b0000000100000000" +
                              t("is_hardware") + "f5" + t("driver_date") + t("2024-05-01"));
  nv.vram_bytes = 4294967295ull;
  EXPECT_NE(cbor_hex(nv).find(t("vram_bytes") + "1affffffff"), std::string::npos);

  LinuxGpuEntryClaim lnone;
  EXPECT_EQ(qnl_wire::to_json(lnone), R"({"is_hardware":false,"is_vfio_passthrough":false})");
  EXPECT_EQ(cbor_hex(lnone).substr(0, 2), "a2");
  LinuxGpuInfoClaim linux_claim{{lnone}, false, qnl_wire::from_civil(2025, 1, 2, 3, 4, 5, 120'000'000)};
  EXPECT_EQ(qnl_wire::to_json(GpuInfoClaim(std::in_place_index<1>, linux_claim)),
            R"({"platform":"linux","data":{"gpus":[{"is_hardware":false,"is_vfio_passthrough":false}],)"
            R"("iommu_available":false,"collected_at":"2025-01-02T03:04:05.120Z"}})");
}

TEST(HostConfigRecords, GpuClaimReading) {
  const std::string at = "\"2025-01-02T03:04:05Z\"";
  std::string seq16 = "[null,null,null,null,null,true,null,null,null,null,null,null,null,null,null,null]";
  std::string seq22 = "[null,null,null,null,null,true,null,null,null,null,null,null,null,null,false";
  for (int i = 0; i < 7; ++i) seq22 += ",null";
  seq22 += "]";
  std::string seq21 = seq22.substr(0, seq22.size() - 6) + "]";
  EXPECT_EQ(qnl_wire::read_mismatches<WindowsGpuEntryClaim>({
                {R"({"is_hardware":true})", "ok", "ok"},
                {R"({"name":null,"is_hardware":true,"is_vfio_passthrough":false,"Name":[1,{}]})", "ok", "ok"},
                {seq16, "ok", "ok"},
                {R"({})", "missing field `is_hardware` at line 1 column 2", "missing field `is_hardware`"},
                {R"({"is_hardware":null})", "invalid type: null, expected a boolean at line 1 column 19",
                 "invalid type: null, expected a boolean"},
                {R"({"name":null,"name":"x","is_hardware":true})", "duplicate field `name` at line 1 column 19",
                 "duplicate field `name`"},
                {R"({"vendor_id":-1,"is_hardware":true})", "invalid value: integer `-1`, expected u32 at line 1 column 15",
                 "invalid value: integer `-1`, expected u32"},
                {R"({"vendor_id":1.5,"is_hardware":true})",
                 "invalid type: floating point `1.5`, expected u32 at line 1 column 16",
                 "invalid type: floating point `1.5`, expected u32"},
                {R"({"driver_date":5,"is_hardware":true})",
                 "invalid type: integer `5`, expected a string at line 1 column 16",
                 "invalid type: integer `5`, expected a string"},
                {R"([null,"10de",null])", "invalid type: string \"10de\", expected u32 at line 1 column 12",
                 "invalid type: string \"10de\", expected u32"},
                {R"([])", "invalid length 0, expected struct WindowsGpuEntryClaim with 16 elements at line 1 column 2",
                 "invalid length 0, expected struct WindowsGpuEntryClaim with 16 elements"},
                {"true", "invalid type: boolean `true`, expected struct WindowsGpuEntryClaim at line 1 column 4",
                 "invalid type: boolean `true`, expected struct WindowsGpuEntryClaim"},
            }),
            "");
  EXPECT_EQ(qnl_wire::read_mismatches<LinuxGpuEntryClaim>({
                {R"({"is_hardware":true,"is_vfio_passthrough":false,"vendor_id":4294967295})", "ok", "ok"},
                {seq22, "ok", "ok"},
                {R"({"is_hardware":true})", "missing field `is_vfio_passthrough` at line 1 column 20",
                 "missing field `is_vfio_passthrough`"},
                {R"({"name":"x"})", "missing field `is_hardware` at line 1 column 12", "missing field `is_hardware`"},
                {seq21, "invalid length 21, expected struct LinuxGpuEntryClaim with 22 elements at line 1 column 107",
                 "invalid length 21, expected struct LinuxGpuEntryClaim with 22 elements"},
                {R"({"is_hardware":true,"is_vfio_passthrough":false,"vram_bytes":1.5})",
                 "invalid type: floating point `1.5`, expected u64 at line 1 column 64",
                 "invalid type: floating point `1.5`, expected u64"},
            }),
            "");
  EXPECT_EQ(qnl_wire::read_mismatches<LinuxGpuInfoClaim>({
                {R"({"gpus":[],"iommu_available":false,"collected_at":"2024-01-02T03:04:05+02:00"})", "ok", "ok"},
                {R"([[],true,"2025-01-02T03:04:05Z"])", "ok", "ok"},
                {R"({"gpus":[]})", "missing field `iommu_available` at line 1 column 11",
                 "missing field `iommu_available`"},
                {R"({"iommu_available":true})", "missing field `gpus` at line 1 column 24", "missing field `gpus`"},
                {R"({"gpus":null,"iommu_available":true})", "invalid type: null, expected a sequence at line 1 column 12",
                 "invalid type: null, expected a sequence"},
                {R"({"gpus":[],"iommu_available":null})", "invalid type: null, expected a boolean at line 1 column 33",
                 "invalid type: null, expected a boolean"},
                {R"([[],true])", "invalid length 2, expected struct LinuxGpuInfoClaim with 3 elements at line 1 column 9",
                 "invalid length 2, expected struct LinuxGpuInfoClaim with 3 elements"},
                {R"({"gpus":[{"is_hardware":true,"is_vfio_passthrough":true},{"is_vfio_passthrough":true}],)"
                 R"("iommu_available":true,"collected_at":"2025-01-02T03:04:05Z"})",
                 "missing field `is_hardware` at line 1 column 85", "missing field `is_hardware`"},
            }),
            "");
  auto shifted = qnl_wire::from_json<LinuxGpuInfoClaim>(
      R"({"gpus":[],"iommu_available":false,"collected_at":"2024-01-02T03:04:05+02:00"})");
  ASSERT_TRUE(shifted);
  EXPECT_EQ(shifted->collected_at, qnl_wire::from_civil(2024, 1, 2, 1, 4, 5, 0));
  EXPECT_EQ(qnl_wire::read_mismatches<WindowsGpuInfoClaim>({
                {R"([[],"2025-01-02T03:04:05Z",1])", "trailing characters at line 1 column 28",
                 "invalid length 3, expected 2 elements in sequence"},
            }),
            "");
  EXPECT_EQ(qnl_wire::read_mismatches<GpuInfoClaim>({
                {R"({"platform":"linux","data":{"gpus":[],"iommu_available":true,"collected_at":)" + at + "}}", "ok",
                 "ok"},
                {R"({"data":{"gpus":[],"iommu_available":true,"collected_at":)" + at + R"(},"platform":"linux"})", "ok",
                 "ok"},
                {R"({"platform":"linux","data":{"gpus":[]}})", "missing field `iommu_available` at line 1 column 38",
                 "missing field `iommu_available`"},
                {R"({"platform":"mac_os","data":{}})",
                 "unknown variant `mac_os`, expected `windows` or `linux` at line 1 column 20",
                 "unknown variant `mac_os`, expected `windows` or `linux`"},
            }),
            "");
}

// ---- independent CBOR check ----

TEST(HostConfigRecords, CborMatchesJson) {
  ConfTable inner{{"n", conf_int(-3)}, {"f", conf_float(1.25)}, {"s", conf_string("é\"")}};
  ConfValue nested(std::in_place_index<5>,
                   ConfTable{{"t", ConfValue(std::in_place_index<5>, inner)},
                             {"a", ConfValue(std::in_place_index<4>, ConfArray{conf_bool(false), conf_null(),
                                                                               conf_int(9007199254740993)})}});
  expect_cbor_matches_json(ConfQueryResult{"/etc/app/config.toml", "server", ConfFormat::Toml, true, nested, kAt},
                           "conf_query");
  expect_cbor_matches_json(CpuInfo{"AMD EPYC 7B13", 8, 16, kAt}, "cpu");
  expect_cbor_matches_json(VirtualizationInfo{true, VmType::Kvm,
                                              {VirtualizationDetectionMethod::Cpuid, VirtualizationDetectionMethod::Dmi},
                                              ContainerType::Podman},
                           "virtualization");
  expect_cbor_matches_json(PlatformId(std::in_place_index<1>, std::string("S-1-5-21")), "platform_id");
  LinuxGpuEntryClaim l;
  l.name = "NVIDIA A100";
  l.vendor_id = 4318;
  l.device_id = 8368;
  l.vram_bytes = 42949672960ull;
  l.is_integrated = false;
  l.is_hardware = true;
  l.pci_address = "0000:65:00.0";
  l.drm_driver = "nvidia";
  l.driver_version = "550.54";
  l.driver_is_in_tree = false;
  l.driver_is_signed = true;
  l.driver_signer = "NVIDIA";
  l.vbios_version = "92.00";
  l.iommu_group = 42;
  l.is_vfio_passthrough = false;
  l.nvidia_gpu_uuid = "GPU-1";
  l.amdgpu_unique_id = "u";
  l.nvml_uuid = "GPU-1";
  l.nvml_serial = "132";
  l.nvml_vbios_version = "92.00";
  l.nvml_ecc_enabled = true;
  l.nvml_driver_version = "550.54";
  expect_cbor_matches_json(GpuInfoClaim(std::in_place_index<1>, LinuxGpuInfoClaim{{l}, true, kAt}), "gpu_linux");
  WindowsGpuEntryClaim w;
  w.name = "Intel UHD";
  w.vendor_id = 32902;
  w.device_id = 39876;
  w.vram_bytes = 1u << 30;
  w.is_integrated = true;
  w.is_hardware = true;
  w.driver_version = "31.0";
  w.driver_date = "20240101000000.000000-000";
  w.driver_is_signed = true;
  w.driver_signer = "Microsoft Windows Hardware Compatibility Publisher";
  w.pnp_device_id = "PCI\\VEN_8086";
  w.nvml_uuid = "x";
  w.nvml_serial = "y";
  w.nvml_vbios_version = "z";
  w.nvml_ecc_enabled = false;
  w.nvml_driver_version = "v";
  expect_cbor_matches_json(GpuInfoClaim(std::in_place_index<0>, WindowsGpuInfoClaim{{w, WindowsGpuEntryClaim{}}, kAt}),
                           "gpu_windows");
}

}  // namespace
