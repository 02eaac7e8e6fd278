#include "qnl_posture_evidence/small_parsers.hpp"
#include "qnl_posture_evidence/unicode_lower.hpp"

#include <array>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace qnl_posture_evidence {

namespace {

constexpr std::array<std::string_view, 10> kModuleNames{"selinux",  "apparmor", "smack",     "tomoyo",  "yama",
                                                        "loadpin",  "safesetid", "lockdown", "bpf_lsm", "landlock"};
constexpr std::string_view kFlagLetters = "FSRPAUEW";

}  // namespace

// Malformed UTF-8 becomes U+FFFD and so matches no module name.
std::string unicode_lower(std::string_view s) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::expected<FirewallProtocol, std::string> parse_firewall_protocol_text(std::string_view text) {
  return FirewallProtocol::from_text(text);
}

std::string format_firewall_protocol(const FirewallProtocol& p) { return p.fmt(); }

std::optional<LinuxSecurityModule> LinuxSecurityModule::match_name(std::string_view text) {
  for (std::size_t i = 0; i < kModuleNames.size(); ++i) {
    if (kModuleNames[i] == text) return LinuxSecurityModule{static_cast<Kind>(i), {}};
  }
  return std::nullopt;
}

LinuxSecurityModule LinuxSecurityModule::parse(std::string_view text) {
  if (auto m = match_name(text)) return *m;
  if (auto m = match_name(unicode_lower(text))) return *m;
  return LinuxSecurityModule{Kind::Other, std::string(text)};
}

std::string LinuxSecurityModule::fmt() const {
  auto i = static_cast<std::size_t>(kind);
  return i < kModuleNames.size() ? std::string(kModuleNames[i]) : other;
}

std::string fmt_tcp_flags(std::uint8_t flags) {
  std::string out;
  for (std::size_t i = 0; i < kFlagLetters.size(); ++i) {
    if (flags & (1u << i)) out += kFlagLetters[i];
  }
  return out;
}

std::string TcpFlagMatch::fmt() const { return fmt_tcp_flags(set) + "/" + fmt_tcp_flags(mask); }

std::expected<std::uint8_t, std::string> parse_tcp_flag_set(std::string_view text) {
  std::uint8_t bits = 0;
  for (char c : text) {
    char up = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    auto pos = kFlagLetters.find(up);
    if (pos == std::string_view::npos) return std::unexpected(std::string("unknown TCP flag letter '") + up + "'");
    bits = static_cast<std::uint8_t>(bits | (1u << pos));
  }
  return bits;
}

std::expected<TcpFlagMatch, std::string> TcpFlagMatch::parse(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) {
    return std::unexpected("expected '<set>/<mask>' notation, got '" + std::string(text) + "'");
  }
  auto set = parse_tcp_flag_set(text.substr(0, slash));
  if (!set) return std::unexpected("invalid set flags in '" + std::string(text) + "': " + set.error());
  auto mask = parse_tcp_flag_set(text.substr(slash + 1));
  if (!mask) return std::unexpected("invalid mask flags in '" + std::string(text) + "': " + mask.error());
  return TcpFlagMatch{*set, *mask};
}

std::optional<double> clamp_percentage(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  if (v < 0) return 0.0;
  if (v > 100) return 100.0;
  return v;
}

}  // namespace qnl_posture_evidence

namespace qnl_wire {

const TypeOps& Codec<qnl_posture_evidence::LinuxSecurityModule>::ops() {
  using M = qnl_posture_evidence::LinuxSecurityModule;
  static const detail::TextRt rt{"a string",
                                 [](std::string_view text, void* out, std::string&) {
                                   *static_cast<M*>(out) = M::parse(text);
                                   return true;
                                 },
                                 [](const void* in) { return static_cast<const M*>(in)->fmt(); }};
  static const TypeOps o = detail::text_ops(&rt);
  return o;
}

}  // namespace qnl_wire
