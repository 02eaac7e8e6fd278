#include "qnl_posture_evidence/vocabulary.hpp"

#include "open_vocabulary.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

namespace qnl_posture_evidence {

namespace {

using qnl_wire::Deserializer;
using qnl_wire::Emitter;
using qnl_wire::Status;
using qnl_wire::TypeOps;
using qnl_wire::VariantDecl;
using qnl_wire::detail::AltSpec;
using qnl_wire::detail::EnumAccessors;
using qnl_wire::detail::TextRt;
using qnl_wire::detail::VariantKind;

// ---------------------------------------------------------------- open vocabularies

constexpr std::array<VariantDecl, CpuArchitecture::kCount> kCpuArchitectureNames{
    "x86_64", "aarch64", "x86", "arm", "riscv64", "powerpc64", "wasm32", "other"};
constexpr std::array<VariantDecl, SystemExtensionType::kCount> kSystemExtensionTypeNames{
    "driver_kit", "network_extension", "endpoint_security", "other"};
constexpr std::array<VariantDecl, FileVaultEncryptionClassification::kCount> kFileVaultClassificationNames{
    "apfs_native", "file_vault2", "core_storage", "unknown"};
constexpr std::array<VariantDecl, AppleSiliconGeneration::kCount> kAppleSiliconGenerationNames{"m1", "m2", "m3", "m4",
                                                                                               "other"};
constexpr std::array<VariantDecl, MacOsVersion::kCount> kMacOsVersionNames{
    "Tahoe",  "Sequoia",    "Sonoma",    "Ventura",  "Monterey",  "BigSur", "Catalina",
    "Mojave", "HighSierra", "Sierra",    "ElCapitan", "Yosemite", "Mavericks", "Other"};
constexpr std::array<VariantDecl, IosVersion::kCount> kIosVersionNames{"IOS26", "IOS18", "IOS17",
                                                                       "IOS16", "IOS15", "Other"};
constexpr std::array<VariantDecl, WindowsVersion::kCount> kWindowsVersionNames{
    "Windows10", "Windows11", "Server2016", "Server2019", "Server2022", "Server2025", "Other"};
constexpr std::array<std::string_view, kLinuxDistroCount - 1> kLinuxDistroTexts{
    "ubuntu",      "debian",        "fedora",       "rhel",          "centos",      "alma_linux",   "rocky_linux",
    "arch",        "gentoo",        "alpine",       "nix_os",        "open_suse",   "manjaro",      "pop_os",
    "mint_linux",  "elementary_os", "kali",         "amazon_linux",  "slackware",   "raspbian",     "zorin_os",
    "mx_linux",    "void_linux",    "tails",        "puppy_linux",   "clear_linux", "parrot_os",    "solus",
    "kde_neon",    "peppermint_os", "alt_linux",    "bodhi_linux",   "calculate_linux", "devuan",   "endeavour_os",
    "feren_os",    "sabayon",       "arch_bang",    "anti_x",        "black_arch",  "sparky_linux", "neth_server"};
constexpr std::array<VariantDecl, kLinuxDistroCount> kLinuxDistroNames{
    "Ubuntu",      "Debian",       "Fedora",      "RHEL",          "CentOS",      "AlmaLinux",   "RockyLinux",
    "Arch",        "Gentoo",       "Alpine",      "NixOS",         "OpenSUSE",    "Manjaro",     "PopOS",
    "MintLinux",   "ElementaryOS", "Kali",        "AmazonLinux",   "Slackware",   "Raspbian",    "ZorinOS",
    "MXLinux",     "VoidLinux",    "Tails",       "PuppyLinux",    "ClearLinux",  "ParrotOS",    "Solus",
    "KDENeon",     "PeppermintOS", "AltLinux",    "BodhiLinux",    "CalculateLinux", "Devuan",    "EndeavourOS",
    "FerenOS",     "Sabayon",      "ArchBang",    "AntiX",         "BlackArch",   "SparkyLinux", "NethServer",
    "Other"};

// ---------------------------------------------------------------- text vocabularies

// A struct of `kind` and `other` that travels as one text: a known name gives its kind, any
// other text the open variant holding it unchanged.
template <class T, std::size_t N>
const TypeOps& text_vocabulary_ops(const std::array<std::string_view, N>& names, std::string_view empty_error = {}) {
  static_assert(N + 1 == T::kCount);
  static const std::array<std::string_view, N>& table = names;
  static const std::string_view refuse_empty = empty_error;  // the error of "", when "" is refused
  static const TextRt rt{"a string",
                         [](std::string_view text, void* out, std::string& error) {
                           if (text.empty() && !refuse_empty.empty()) {
                             error = std::string(refuse_empty);
                             return false;
                           }
                           auto& t = *static_cast<T*>(out);
                           auto it = std::find(table.begin(), table.end(), text);
                           t.kind = static_cast<decltype(t.kind)>(it - table.begin());
                           t.other = it == table.end() ? std::string(text) : std::string();
                           return true;
                         },
                         [](const void* in) {
                           const auto& t = *static_cast<const T*>(in);
                           auto i = static_cast<std::size_t>(t.kind);
                           return i < N ? std::string(table[i]) : t.other;
                         }};
  static const TypeOps o = qnl_wire::detail::text_ops(&rt);
  return o;
}

constexpr std::array<std::string_view, 4> kNotarizationSourceNames{"notarized_developer_id", "mac_app_store",
                                                                   "apple_system", "developer_id"};
// NotarizationSource on the wire: a known name (or {"name": null}) first, then any text; anything
// else is "data did not match any variant of untagged enum NotarizationSource".
enum class KnownNotarizationSource : std::uint8_t { NotarizedDeveloperId, MacAppStore, AppleSystem, DeveloperId };
struct NotarizationSourceWire : qnl_wire::Enum<KnownNotarizationSource, std::string> {
  using Enum::Enum;
};

constexpr std::array<std::string_view, 5> kLinuxMdmProviderNames{"microsoft_intune", "jump_cloud", "workspace_one",
                                                                 "fleet", "landscape"};

// ---------------------------------------------------------------- flag sets

constexpr std::array<FlagName, 3> kProfileFlags{{{1, "domain"}, {2, "private"}, {4, "public"}}};
constexpr std::array<FlagName, 4> kBinaryAccessFlags{
    {{1, "AVAILABLE"}, {2, "FROM_KERNEL_FD"}, {4, "LOADED_FROM_PATH"}, {8, "NOT_READABLE"}}};
constexpr std::array<FlagName, 6> kExecLayerFlags{{{0x1, "PATH_PATTERN"},
                                                   {0x2, "SIGMA"},
                                                   {0x4, "HASH"},
                                                   {0x8, "YARA"},
                                                   {0x10, "SCRIPT_ANALYSIS"},
                                                   {0x20, "CHAINED_EXEC"}}};

enum class FirewallProfile : std::uint8_t { Domain, Private, Public };

// A flag set held in `bits` of T, written as its text (CBOR: the bits).
template <class T, std::size_t N>
const TypeOps& flag_text_ops(const std::array<FlagName, N>& flags) {
  static const std::array<FlagName, N>& table = flags;
  static const TextRt rt{"a string",
                         [](std::string_view text, void* out, std::string& error) {
                           auto bits = parse_flag_set_text(text, table);
                           if (!bits) {
                             error = std::move(bits.error());
                             return false;
                           }
                           using B = decltype(T{}.bits);
                           if (*bits > std::numeric_limits<B>::max()) {
                             error = "flag bits out of range";
                             return false;
                           }
                           static_cast<T*>(out)->bits = static_cast<B>(*bits);
                           return true;
                         },
                         [](const void* in) { return flag_set_text(static_cast<const T*>(in)->bits, table); }};
  static const TypeOps o{[](const TypeOps& self, Deserializer& d, void* out) {
                           return qnl_wire::detail::deserialize_text(*static_cast<const TextRt*>(self.record), d, out);
                         },
                         [](const TypeOps& self, Emitter& e, const void* in) {
                           e.flags(static_cast<const T*>(in)->bits, static_cast<const TextRt*>(self.record)->format(in));
                         },
                         nullptr,
                         nullptr,
                         nullptr,
                         &rt};
  return o;
}

}  // namespace

}  // namespace qnl_posture_evidence

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::FirewallProfile> =
    qnl_wire::unit_enum<qnl_posture_evidence::FirewallProfile>("FirewallProfile", "domain", "private", "public");

namespace qnl_posture_evidence {

std::string flag_set_text(std::uint64_t value, std::span<const FlagName> table) {
  std::string out;
  std::uint64_t rest = value;
  for (const auto& f : table) {
    if (f.bits != 0 && (value & f.bits) == f.bits) {
      if (!out.empty()) out += " | ";
      out += f.name;
      rest &= ~f.bits;
    }
  }
  if (rest != 0) {
    if (!out.empty()) out += " | ";
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(rest));
    out += buf;
  }
  return out;
}

std::expected<std::uint64_t, std::string> parse_flag_set_text(std::string_view text, std::span<const FlagName> table) {
  std::uint64_t bits = 0;
  if (text.empty()) return bits;
  std::size_t start = 0;
  while (true) {
    std::size_t sep = text.find(" | ", start);
    std::string_view part = text.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    auto it = std::find_if(table.begin(), table.end(), [&](const FlagName& f) { return f.name == part; });
    if (it != table.end()) {
      bits |= it->bits;
    } else if (part.size() > 2 && part.starts_with("0x")) {
      std::uint64_t v = 0;
      auto [p, ec] = std::from_chars(part.data() + 2, part.data() + part.size(), v, 16);
      if (ec != std::errc() || p != part.data() + part.size()) return std::unexpected("unknown flag `" + std::string(part) + "`");
      bits |= v;
    } else {
      return std::unexpected("unknown flag `" + std::string(part) + "`");
    }
    if (sep == std::string_view::npos) break;
    start = sep + 3;
  }
  return bits;
}

std::vector<std::string_view> FirewallProfileSet::names() const {
  std::vector<std::string_view> out;
  for (const auto& f : kProfileFlags) {
    if ((bits & f.bits) == f.bits) out.push_back(f.name);
  }
  return out;
}

std::string BinaryAccessFlags::text() const { return flag_set_text(bits, kBinaryAccessFlags); }
std::string ExecLayerSet::text() const { return flag_set_text(bits, kExecLayerFlags); }

std::string fmt(const LinuxDistro& d) {
  auto i = static_cast<std::size_t>(d.kind);
  return i < kLinuxDistroTexts.size() ? std::string(kLinuxDistroTexts[i]) : d.other;
}

std::string WindowsVersion::fmt() const {
  if (kind == Kind::Other) return "other";
  std::string name(kWindowsVersionNames[static_cast<std::size_t>(kind)].name);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

std::string LinuxMdmProvider::fmt() const {
  auto i = static_cast<std::size_t>(kind);
  return i < kLinuxMdmProviderNames.size() ? std::string(kLinuxMdmProviderNames[i]) : other;
}

std::string format_bitmask_text(const std::uint32_t& v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(v));
  return buf;
}

std::expected<std::uint32_t, std::string> parse_bitmask_text(std::string_view text) {
  // Every leading "0x", then every leading "0X" (in that order), then base 16 with one optional "+".
  while (text.starts_with("0x")) text.remove_prefix(2);
  while (text.starts_with("0X")) text.remove_prefix(2);
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  if (text == "+" || text == "-") return std::unexpected(std::string("invalid digit found in string"));
  if (text.front() == '+') text.remove_prefix(1);
  std::uint64_t v = 0;
  for (char c : text) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::unexpected(std::string("invalid digit found in string"));
    v = v * 16 + static_cast<unsigned>(d);
    if (v > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(std::string("number too large to fit in target type"));
    }
  }
  return static_cast<std::uint32_t>(v);
}

std::expected<std::size_t, std::string> raw_policy_action_variant_from_text(std::string_view text) {
  static constexpr std::array<std::string_view, 3> names{"allow", "allow_and_emit", "deny"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  return std::unexpected(qnl_wire::unknown_variant(text, names).message);
}

}  // namespace qnl_posture_evidence

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::KnownNotarizationSource> =
    qnl_wire::unit_enum<qnl_posture_evidence::KnownNotarizationSource>("NotarizationSource", "notarized_developer_id",
                                                                       "mac_app_store", "apple_system", "developer_id");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::NotarizationSourceWire> =
    qnl_wire::untagged_enum<qnl_posture_evidence::NotarizationSourceWire>("NotarizationSource");

namespace qnl_wire {

using namespace qnl_posture_evidence;

const TypeOps& Codec<CpuArchitecture>::ops() {
  return open_vocabulary_ops<CpuArchitecture>("CpuArchitecture", kCpuArchitectureNames);
}
const TypeOps& Codec<SystemExtensionType>::ops() {
  return open_vocabulary_ops<SystemExtensionType>("SystemExtensionType", kSystemExtensionTypeNames);
}
const TypeOps& Codec<FileVaultEncryptionClassification>::ops() {
  return open_vocabulary_ops<FileVaultEncryptionClassification>("FileVaultEncryptionType", kFileVaultClassificationNames);
}
const TypeOps& Codec<AppleSiliconGeneration>::ops() {
  return open_vocabulary_ops<AppleSiliconGeneration>("AppleSiliconGeneration", kAppleSiliconGenerationNames);
}
const TypeOps& Codec<MacOsVersion>::ops() { return open_vocabulary_ops<MacOsVersion>("MacOsVersion", kMacOsVersionNames); }
const TypeOps& Codec<IosVersion>::ops() { return open_vocabulary_ops<IosVersion>("IosVersion", kIosVersionNames); }
const TypeOps& Codec<WindowsVersion>::ops() {
  return open_vocabulary_ops<WindowsVersion>("WindowsVersion", kWindowsVersionNames);
}
const TypeOps& Codec<LinuxDistro>::ops() { return open_vocabulary_ops<LinuxDistro>("LinuxDistro", kLinuxDistroNames); }
const TypeOps& Codec<NotarizationSource>::ops() {
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) -> Status {
                           NotarizationSourceWire w;
                           if (auto s = qnl_wire::ops<NotarizationSourceWire>().deserialize(d, &w); !s) return s;
                           auto& t = *static_cast<NotarizationSource*>(out);
                           if (w.index() == 0) {
                             t.kind = static_cast<NotarizationSource::Kind>(std::get<0>(w));
                             t.other.clear();
                           } else {
                             t.kind = NotarizationSource::Kind::Other;
                             t.other = std::move(std::get<1>(w));
                           }
                           return {};
                         },
                         [](const TypeOps&, Emitter& e, const void* in) {
                           const auto& t = *static_cast<const NotarizationSource*>(in);
                           auto i = static_cast<std::size_t>(t.kind);
                           e.string(i < kNotarizationSourceNames.size() ? std::string(kNotarizationSourceNames[i]) : t.other);
                         }};
  return o;
}
const TypeOps& Codec<LinuxMdmProvider>::ops() {
  return text_vocabulary_ops<LinuxMdmProvider>(kLinuxMdmProviderNames, "LinuxMdmProvider cannot be empty");
}
const TypeOps& Codec<BinaryAccessFlags>::ops() { return flag_text_ops<BinaryAccessFlags>(kBinaryAccessFlags); }
const TypeOps& Codec<ExecLayerSet>::ops() { return flag_text_ops<ExecLayerSet>(kExecLayerFlags); }

const TypeOps& Codec<FirewallProfileSet>::ops() {
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) {
                           std::vector<FirewallProfile> names;
                           if (auto s = qnl_wire::ops<std::vector<FirewallProfile>>().deserialize(d, &names); !s) return s;
                           auto& set = *static_cast<FirewallProfileSet*>(out);
                           set.bits = 0;
                           for (auto p : names) set.bits |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(p));
                           return Status();
                         },
                         [](const TypeOps&, Emitter& e, const void* in) {
                           e.begin_array();
                           for (auto n : static_cast<const FirewallProfileSet*>(in)->names()) e.string(n);
                           e.end_array();
                         },
                         nullptr,
                         [](const void* in) { return static_cast<const FirewallProfileSet*>(in)->bits == 0; }};
  return o;
}

}  // namespace qnl_wire

namespace qnl_posture_evidence {

QNL_WIRE_VARIANT_MEMBERS_DEFINE(SeccompMode)
QNL_WIRE_VARIANT_EQUALITY_DEFINE(SeccompMode)
QNL_WIRE_VARIANT_MEMBERS_DEFINE(EnvScope)
QNL_WIRE_VARIANT_EQUALITY_DEFINE(EnvScope)
QNL_WIRE_VARIANT_MEMBERS_DEFINE(MacOsChipType)
QNL_WIRE_VARIANT_EQUALITY_DEFINE(MacOsChipType)

}  // namespace qnl_posture_evidence
