#include <gtest/gtest.h>

#include <functional>

#include "qnl_wire/read_paths.hpp"
#include "qnl_posture_evidence/vocabulary.hpp"
#include "qnl_wire/cbor.hpp"
#include "record_census.hpp"

using namespace qnl_posture_evidence;
using qnl_wire::Bytes;
using qnl_wire::hex_encode;

namespace {

std::string cbor_text(std::string_view t) {
  Bytes b;
  EXPECT_TRUE(qnl_wire::cbor_write_text(b, t));
  return hex_encode(b);
}

TEST(Vocabulary, UnitEnumCensus) {
  unit_census<DigestAlgorithm>({"none", "sha1", "sha224", "sha256", "sha384", "sha512", "streebog256", "streebog512",
                                "md5", "sm3_256", "sha3_224", "sha3_256", "sha3_384", "sha3_512"});
  unit_census<SignatureAlgorithm>({"rsa256", "rsa224", "rsa384", "rsa512", "rsa-pss-sha224", "rsa-pss-sha256",
                                   "rsa-pss-sha384", "rsa-pss-sha512", "ecdsa-sha256", "ecdsa-sha384", "ecdsa-sha512",
                                   "ecdaa-sha256", "ecdaa-sha384", "ecdaa-sha512", "sm2-sm3", "hmac-sha1",
                                   "hmac-sha256", "hmac-sha384", "hmac-sha512", "ml-dsa-44", "ml-dsa-65", "ml-dsa-87"});
  unit_census<SignatureFamily>({"null", "rsa", "rsapss", "ecdsa", "ecdaa", "ecschnorr", "sm2", "hmac", "mldsa"});
  unit_census<AseKeyCurve>({"P256", "P384"});
  unit_census<OsPlatform>({"linux", "windows", "mac_os", "ios", "unknown"});
  unit_census<FirewallAction>({"accept", "drop", "reject", "unknown"});
  unit_census<RuleDirection>({"inbound", "outbound", "forward"});
  unit_census<FirewallEnabledStatus>(
      {"verified-enabled", "enabled-via-daemon", "verified-disabled", "unknown-no-privileges", "not-detected"});
  unit_census<FirewallFramework>({"nftables", "iptables", "iptables_nft_compat", "none"});
  unit_census<SignatureStatus>({"valid", "invalid", "not_signed", "unknown"});
  unit_census<BinaryClass>({"bit32", "bit64"});
  unit_census<LockStatus>({"unlocked", "locked"});
  unit_census<ContentOffset>({"head", "tail"});
  unit_census<SecureBootEnabled>({"enabled", "partially", "disabled", "unknown"});
  unit_census<SessionState>({"active", "connected", "disconnected", "idle", "down", "unknown"});
  unit_census<SessionType>({"console", "rdp_tcp", "rdp", "unknown"});
  unit_census<CodesignVerificationMode>({"Deep", "Strict", "DeepStrict"});
  unit_census<AppLockerEnforcementMode>({"not_configured", "audit_only", "enforced"});
  unit_census<SystemComponentCategory>({"binary", "service"});
  unit_census<ElamDetectionMethod>({"wbcl", "wbcl_and_registry", "registry_only"});
  unit_census<BitLockerDetectionMethod>(
      {"wmi", "wmi_with_key_protectors", "wmi_with_boot_attestation", "shell_properties"});
  unit_census<BitLockerVolumeType>({"system", "fixed", "removable"});
  unit_census<WindowsMdmEnrollmentType>(
      {"mdm_only", "azure_ad_join", "hybrid_azure_ad_join", "domain_join", "unknown", "not_enrolled"});
  unit_census<MacOsMdmEnrollmentType>({"user_approved", "dep", "unknown"});
  unit_census<FileContentsError>({"permission_denied", "io"});
  unit_census<InterfaceState>({"up", "down", "unknown"});
  unit_census<IntegrityLevel>({"untrusted", "low", "medium", "medium_plus", "high", "system", "unknown"});
  unit_census<ConfFormat>({"toml", "json", "ini", "env"});
  unit_census<UnprivilegedBpfSetting>({"allowed", "once_disabled", "permanent"});
  unit_census<DangerousPrivilege>({"SeDebugPrivilege", "SeImpersonatePrivilege", "SeAssignPrimaryTokenPrivilege",
                                   "SeTcbPrivilege", "SeLoadDriverPrivilege", "SeRestorePrivilege",
                                   "SeTakeOwnershipPrivilege", "SeBackupPrivilege"});
  unit_census<TpmObjectAttribute>({"restricted", "sign_encrypt", "fixed_tpm", "fixed_parent", "sensitive_data_origin",
                                   "user_with_auth", "no_da"});
  unit_census<AppleSiliconVariant>({"base", "pro", "max", "ultra"});
  unit_census<LinuxVariant>({"server", "desktop"});
  unit_census<L1Policy>({"required", "best_effort", "disabled"});
  unit_census<OsFamily>({"linux", "windows", "macos"});
  unit_census<LockdownMode>({"none", "integrity", "confidentiality", "unknown"});
  unit_census<ProtectionStatus>({"on", "off", "unknown"});
  unit_census<ExecInputMode>({"kernel_hook_pre_exec", "post_exec_notify", "policy_query"});
  unit_census<MonitorMechanism>({"fanotify", "ebpf", "etw", "endpoint_security", "proc_polling"});
  unit_census<WdacEnforcementMode>({"not_configured", "audit", "enforced", "unknown"});
  unit_census<SkipReason>({"deadline_budget", "binary_unavailable", "path_unresolved", "max_depth_exceeded"});
  unit_census<SecurityProductState>({"on", "off", "snoozed", "expired"});
  unit_census<RecordedExecDecision>({"allow", "allow_and_emit", "deny"});
  unit_census<UnixSocketState>({"unconnected", "connecting", "connected", "disconnecting"});
  unit_census<FileVaultConversionStatus>({"encrypting", "decrypting", "paused"});
  unit_census<LinuxVolumeDetectionMethod>({"proc_mountinfo", "device_mapper", "libcryptsetup"});
  unit_census<ScanTargetKind>({"binary", "script", "archive"});
  unit_census<DriverSigningEnforcementMode>({"ignore", "warn", "block", "unknown"});
  unit_census<AsrAction>({"Disabled", "Block", "Audit", "Warn"});
  unit_census<KptrRestrict>({"off", "user", "strict"});
  unit_census<SigmaLevel>({"informational", "low", "medium", "high", "critical"});
}

// Every named value of an open vocabulary as its name; the open variant as {"<open>": text}.
template <class T>
void open_census(std::initializer_list<std::string_view> names) {
  std::size_t i = 0;
  for (auto name : names) {
    T v;
    v.kind = static_cast<decltype(v.kind)>(i);
    bool open = ++i == names.size();
    if (open) v.other = "Some Text";
    std::string json = open ? "{\"" + std::string(name) + "\":\"Some Text\"}" : "\"" + std::string(name) + "\"";
    SCOPED_TRACE(json);
    EXPECT_EQ(qnl_wire::to_json(v), json);
    auto c = qnl_wire::encode_cbor(v);
    ASSERT_TRUE(c);
    EXPECT_EQ(hex_encode(*c), open ? "a1" + cbor_text(name) + cbor_text("Some Text") : cbor_text(name));
    auto back = qnl_wire::from_json<T>(json);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, v);
  }
}

TEST(Vocabulary, OpenVocabularyCensus) {
  open_census<CpuArchitecture>({"x86_64", "aarch64", "x86", "arm", "riscv64", "powerpc64", "wasm32", "other"});
  open_census<SystemExtensionType>({"driver_kit", "network_extension", "endpoint_security", "other"});
  open_census<FileVaultEncryptionClassification>({"apfs_native", "file_vault2", "core_storage", "unknown"});
  open_census<AppleSiliconGeneration>({"m1", "m2", "m3", "m4", "other"});
  open_census<MacOsVersion>({"Tahoe", "Sequoia", "Sonoma", "Ventura", "Monterey", "BigSur", "Catalina", "Mojave",
                             "HighSierra", "Sierra", "ElCapitan", "Yosemite", "Mavericks", "Other"});
  open_census<IosVersion>({"IOS26", "IOS18", "IOS17", "IOS16", "IOS15", "Other"});
  open_census<LinuxDistro>({"Ubuntu",      "Debian",       "Fedora",      "RHEL",          "CentOS",
                            "AlmaLinux",   "RockyLinux",   "Arch",        "Gentoo",        "Alpine",
                            "NixOS",       "OpenSUSE",     "Manjaro",     "PopOS",         "MintLinux",
                            "ElementaryOS", "Kali",        "AmazonLinux", "Slackware",     "Raspbian",
                            "ZorinOS",     "MXLinux",      "VoidLinux",   "Tails",         "PuppyLinux",
                            "ClearLinux",  "ParrotOS",     "Solus",       "KDENeon",       "PeppermintOS",
                            "AltLinux",    "BodhiLinux",   "CalculateLinux", "Devuan",     "EndeavourOS",
                            "FerenOS",     "Sabayon",      "ArchBang",    "AntiX",         "BlackArch",
                            "SparkyLinux", "NethServer",   "Other"});
}

TEST(Vocabulary, TextForms) {
  open_census<WindowsVersion>({"Windows10", "Windows11", "Server2016", "Server2019", "Server2022", "Server2025", "Other"});
  EXPECT_EQ((WindowsVersion{WindowsVersion::Kind::Server2022, {}}.fmt()), "server2022");
  EXPECT_EQ((WindowsVersion{WindowsVersion::Kind::Other, "Windows 12 preview"}.fmt()), "other");
  auto bare = qnl_wire::from_json<WindowsVersion>(R"("Other")");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message, "invalid type: unit variant, expected newtype variant");
  unit_census<RegistryHive>({"hklm", "hkcu", "hkcr", "hku", "hk_current_config"});
  EXPECT_EQ(qnl_wire::wire_name(RegistryHive::HkCurrentConfig), "hk_current_config");
  EXPECT_EQ(qnl_wire::wire_name(FirewallEnabledStatus::UnknownNoPrivileges), "unknown-no-privileges");
  EXPECT_EQ(fmt(LinuxDistro{LinuxDistro::Kind::RockyLinux, {}}), "rocky_linux");
  EXPECT_EQ(fmt(LinuxDistro{LinuxDistro::Kind::NethServer, {}}), "neth_server");
  EXPECT_EQ(fmt(LinuxDistro{LinuxDistro::Kind::Other, "Hannah Montana Linux"}), "Hannah Montana Linux");
  EXPECT_EQ(qnl_wire::to_json(LinuxDistro{LinuxDistro::Kind::RockyLinux, {}}), R"("RockyLinux")");
}

TEST(Vocabulary, OpenVariantRules) {
  // An open text equal to a closed name still travels as the one-entry object.
  MacOsVersion v{MacOsVersion::Kind::Other, "Sonoma"};
  EXPECT_EQ(qnl_wire::to_json(v), R"({"Other":"Sonoma"})");
  // The bare open name is a unit variant where a newtype variant is expected.
  auto bare = qnl_wire::from_json<FileVaultEncryptionClassification>(R"("unknown")");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message, "invalid type: unit variant, expected newtype variant");
  // An unknown architecture name as a plain string lists the eight names.
  auto arch = qnl_wire::from_json<CpuArchitecture>(R"("amd64")");
  ASSERT_FALSE(arch);
  EXPECT_EQ(arch.error().text(),
            "unknown variant `amd64`, expected one of `x86_64`, `aarch64`, `x86`, `arm`, `riscv64`, `powerpc64`, "
            "`wasm32`, `other` at line 1 column 7");
  auto upper = qnl_wire::from_json<DigestAlgorithm>(R"("SHA256")");
  ASSERT_FALSE(upper);
  // Pretty layout of the open variant: the member on its own line.
  CpuArchitecture riscv{CpuArchitecture::Kind::Other, "loongarch64"};
  EXPECT_EQ(qnl_wire::to_json(riscv, qnl_wire::JsonWriter::Style::Pretty), "{\n  \"other\": \"loongarch64\"\n}");
}

TEST(Vocabulary, TextVocabularies) {
  NotarizationSource closed{NotarizationSource::Kind::MacAppStore, {}};
  NotarizationSource open{NotarizationSource::Kind::Other, "mac_app_store"};
  EXPECT_EQ(qnl_wire::to_json(closed), R"("mac_app_store")");
  EXPECT_EQ(qnl_wire::to_json(open), R"("mac_app_store")");  // a reader cannot tell them apart
  auto read = qnl_wire::from_json<NotarizationSource>(R"("sideloaded")");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->kind, NotarizationSource::Kind::Other);
  EXPECT_EQ(read->other, "sideloaded");

  LinuxMdmProvider fleet{LinuxMdmProvider::Kind::Fleet, {}};
  EXPECT_EQ(fleet.fmt(), "fleet");
  EXPECT_EQ(qnl_wire::to_json(fleet), R"("fleet")");
  auto c = qnl_wire::encode_cbor(LinuxMdmProvider{LinuxMdmProvider::Kind::Other, "Acme MDM"});
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c), cbor_text("Acme MDM"));
}

TEST(Vocabulary, DataVariants) {
  SeccompMode unknown(std::in_place_index<3>, std::uint8_t{7});
  EXPECT_EQ(qnl_wire::to_json(unknown), R"({"unknown":7})");
  EnvScope process(std::in_place_index<2>, EnvScopeProcess{4242});
  EXPECT_EQ(qnl_wire::to_json_value_of(process), *qnl_wire::from_json<qnl_wire::JsonValue>(R"({"process":{"pid":4242}})"));
  MacOsChipType chip(std::in_place_index<0>,
                     AppleSiliconChip{AppleSiliconGeneration{AppleSiliconGeneration::Kind::M3, {}}, AppleSiliconVariant::Max});
  EXPECT_EQ(qnl_wire::to_json(chip), R"({"apple_silicon":{"generation":"m3","variant":"max"}})");
  auto c = qnl_wire::encode_cbor(chip);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c), "a1" + cbor_text("apple_silicon") + "a2" + cbor_text("generation") + cbor_text("m3") +
                                cbor_text("variant") + cbor_text("max"));
  EXPECT_EQ(qnl_wire::to_json(MacOsChipType(std::in_place_index<2>, std::string("M9"))), R"({"unknown":"M9"})");
  auto back = qnl_wire::from_json<MacOsChipType>(R"({"intel":{"model":"i7"}})");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<1>(*back).model, "i7");
}

TEST(Vocabulary, FlagSets) {
  struct Row {
    std::uint8_t bits;
    const char* json;
    const char* cbor;
  };
  for (const Row& r : {Row{5, R"(["domain","public"])", "82"}, Row{0, "[]", "80"}, Row{0x0F, R"(["domain","private","public"])", "83"}}) {
    FirewallProfileSet s{r.bits};
    EXPECT_EQ(qnl_wire::to_json(s), r.json);
    auto c = qnl_wire::encode_cbor(s);
    ASSERT_TRUE(c);
    EXPECT_EQ(hex_encode(*c).substr(0, 2), r.cbor);
    auto back = qnl_wire::from_json<FirewallProfileSet>(r.json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bits, r.bits & 7);
  }
  EXPECT_EQ(hex_encode(*qnl_wire::encode_cbor(FirewallProfileSet{5})),
            "82" + cbor_text("domain") + cbor_text("public"));

  struct TextRow {
    std::uint16_t bits;
    const char* text;
  };
  for (const auto& r : {TextRow{0, ""}, TextRow{5, "AVAILABLE | LOADED_FROM_PATH"},
                        TextRow{15, "AVAILABLE | FROM_KERNEL_FD | LOADED_FROM_PATH | NOT_READABLE"},
                        TextRow{0x12, "FROM_KERNEL_FD | 0x10"}}) {
    BinaryAccessFlags f{static_cast<std::uint8_t>(r.bits)};
    EXPECT_EQ(f.text(), r.text);
    EXPECT_EQ(qnl_wire::to_json(f), "\"" + std::string(r.text) + "\"");
    auto c = qnl_wire::encode_cbor(f);  // the bits in CBOR
    ASSERT_TRUE(c);
    Bytes u;
    ASSERT_TRUE(qnl_wire::cbor_write_u64(u, r.bits));
    EXPECT_EQ(*c, u);
    auto back = qnl_wire::from_json<BinaryAccessFlags>("\"" + std::string(r.text) + "\"");
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->bits, r.bits);
  }
  for (const auto& r : {TextRow{0x9, "PATH_PATTERN | YARA"},
                        TextRow{0x3F, "PATH_PATTERN | SIGMA | HASH | YARA | SCRIPT_ANALYSIS | CHAINED_EXEC"},
                        TextRow{0x41, "PATH_PATTERN | 0x40"}, TextRow{0x100, "0x100"}, TextRow{0, ""}}) {
    EXPECT_EQ((ExecLayerSet{r.bits}.text()), r.text);
    auto back = qnl_wire::from_json<ExecLayerSet>("\"" + std::string(r.text) + "\"");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bits, r.bits);
  }
  auto bad = qnl_wire::from_json<ExecLayerSet>(R"("PATH_PATTERN | NOPE")");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "unknown flag `NOPE`");
}

TEST(Vocabulary, BitmaskTextAndPolicyActions) {
  EXPECT_EQ(format_bitmask_text(0), "0x0000");
  EXPECT_EQ(format_bitmask_text(103), "0x0067");
  EXPECT_EQ(format_bitmask_text(127), "0x007F");
  EXPECT_EQ(format_bitmask_text(74565), "0x12345");
  EXPECT_EQ(format_bitmask_text(4294967295u), "0xFFFFFFFF");
  EXPECT_EQ(parse_bitmask_text("0x007F").value(), 127u);
  EXPECT_EQ(parse_bitmask_text("127").value(), 0x127u);  // hexadecimal also without its prefix

  EXPECT_EQ(raw_policy_action_variant_from_text("allow").value(), 0u);
  EXPECT_EQ(raw_policy_action_variant_from_text("allow_and_emit").value(), 1u);
  EXPECT_EQ(raw_policy_action_variant_from_text("deny").value(), 2u);
  for (auto bad : {"Allow", "deny ", ""}) {
    auto r = raw_policy_action_variant_from_text(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unknown variant `" + std::string(bad) + "`, expected one of `allow`, `allow_and_emit`, `deny`");
  }
}

TEST(Vocabulary, DigestDataWritesBytesAsNumbers) {
  DigestData d;
  d.algorithm = DigestAlgorithm::Sha256;
  d.digest = {0, 255, 16};
  EXPECT_EQ(qnl_wire::to_json(d), R"({"algorithm":"sha256","digest":[0,255,16]})");
}

// Names read from buffered values (maps keyed by bytes or indexes come only from code): whole
// names compared byte for byte, indexes of U8/U64 keys, and the expected lists in table order.
TEST(Vocabulary, NamesFromBufferedValues) {
  using qnl_wire::Content;
  auto bytes = [](std::string_view s) { return Content::bytes(std::vector<std::uint8_t>(s.begin(), s.end())); };
  auto keyed = [](Content k, Content v) {
    Content::KeyedMap m;
    m.emplace_back(std::move(k), std::move(v));
    return Content::keyed_map(std::move(m));
  };
  auto text = [](std::string s) { return Content(std::move(s)); };
  auto named = [&](std::string k, Content v) { return keyed(text(std::move(k)), std::move(v)); };
  // "ok <JSON written back>" or the error, the same over the consuming and inspecting paths.
  auto read = [](auto tag, const Content& c) {
    return qnl_wire::buffered_outcome<typename decltype(tag)::type>(c);
  };
  std::type_identity<AseKeyCurve> curve;
  std::type_identity<SignatureFamily> family;
  std::type_identity<SignatureAlgorithm> algorithm;
  std::type_identity<CpuArchitecture> arch;
  std::type_identity<BinaryClass> klass;
  const std::string curves = "expected `P256` or `P384`";
  EXPECT_EQ(read(curve, text("P384")), R"(ok "P384")");
  EXPECT_EQ(read(curve, text("p256")), "unknown variant `p256`, " + curves);
  EXPECT_EQ(read(curve, text("P-256")), "unknown variant `P-256`, " + curves);
  EXPECT_EQ(read(curve, keyed(bytes("P\xff"), Content())), "unknown variant `P\xef\xbf\xbd`, " + curves);
  EXPECT_EQ(read(family, text("null")), R"(ok "null")");
  EXPECT_EQ(read(family, text("mldsa")), R"(ok "mldsa")");
  EXPECT_EQ(read(family, text("rsa-pss")).substr(0, 26), "unknown variant `rsa-pss`,");
  EXPECT_EQ(read(algorithm, text("rsa-pss")).substr(0, 26), "unknown variant `rsa-pss`,");
  EXPECT_EQ(read(algorithm, keyed(Content::u8(19), Content())), R"(ok "ml-dsa-44")");
  EXPECT_EQ(read(algorithm, keyed(bytes("ecdsa-sha256"), Content())), R"(ok "ecdsa-sha256")");
  EXPECT_EQ(read(algorithm, keyed(Content(std::uint64_t{22}), Content())),
            "invalid value: integer `22`, expected variant index 0 <= i < 22");
  EXPECT_EQ(read(algorithm, keyed(Content::u16(1), Content())), "invalid type: integer `1`, expected variant identifier");

  // An architecture from a parsed value: a name, or a one-entry map whose value is null (or an
  // empty map, when the value is taken apart); "other" needs its text.
  EXPECT_EQ(read(arch, text("aarch64")), R"(ok "aarch64")");
  EXPECT_EQ(read(arch, named("aarch64", Content())), R"(ok "aarch64")");
  EXPECT_EQ(qnl_wire::to_json(*qnl_wire::from_content<CpuArchitecture>(named("aarch64", Content(Content::Map{})))),
            R"("aarch64")");
  EXPECT_EQ(read(arch, named("aarch64", Content(true))), "invalid type: boolean `true`, expected unit");
  EXPECT_EQ(read(arch, named("other", text("mips64"))), R"(ok {"other":"mips64"})");
  EXPECT_EQ(read(arch, text("other")), "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(read(arch, Content(Content::Map{{"x86", Content()}, {"arm", Content()}})),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(read(arch, Content(Content::Map{})), "invalid value: map, expected map with a single key");
  EXPECT_EQ(read(arch, Content(std::uint64_t{5})), "invalid type: integer `5`, expected string or map");
  // A binary class named by bytes.
  EXPECT_EQ(read(klass, keyed(bytes("bit64"), Content())), R"(ok "bit64")");
  EXPECT_EQ(read(klass, keyed(bytes("Bit64"), Content())), "unknown variant `Bit64`, expected `bit32` or `bit64`");
}

}  // namespace
