#include "brevane/types.hpp"

#include <array>

#include "qnl_error/diagnostic.hpp"

namespace brevane {

using namespace qnl_error;

namespace {
constexpr std::array<std::string_view, 4> kIdentifierNames{"Dns", "Ip", "PermanentIdentifier", "HardwareModule"};

std::string opt_u16(bool pretty, const std::optional<std::uint16_t>& v) {
  return diag_option(pretty, v ? std::optional<std::string>(std::to_string(*v)) : std::nullopt);
}
}  // namespace

std::string Identifier::text() const {
  if (kind() == Kind::Ip) return qnl_net::to_string(std::get<1>(*this));
  return std::visit(
      [](const auto& v) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
          return v;
        } else {
          return {};
        }
      },
      static_cast<const variant_type&>(*this));
}

std::string Identifier::debug_string(bool pretty) const {
  // An address shows as its text, the other kinds as quoted texts.
  const std::string value = kind() == Kind::Ip ? text() : diag_quote(text());
  return diag_tuple(pretty, kIdentifierNames.at(index()), {value});
}

std::string ChallengeType::text() const {
  if (index() == 0) return std::string(qnl_wire::wire_name(std::get<0>(*this)));
  return std::get<1>(*this);
}

std::expected<CertificateIdentifier, std::string> parse_certificate_identifier(std::string_view text) {
  auto dot = text.find('.');
  if (dot == std::string_view::npos) {
    return std::unexpected(
        qnl_wire::invalid_value(qnl_wire::found_str(text), "a string containing 2 '.'-delimited parts").message);
  }
  auto serial = text.substr(dot + 1);
  if (serial.find('.') != std::string_view::npos) {
    return std::unexpected(
        qnl_wire::invalid_value(qnl_wire::found_str(text), "only one '.' delimiter should be present").message);
  }
  return CertificateIdentifier{std::string(text.substr(0, dot)), std::string(serial)};
}

std::string format_certificate_identifier(const CertificateIdentifier& id) { return id.text(); }

std::string CertificateIdentifier::debug_string(bool pretty) const {
  return diag_record(pretty, "CertificateIdentifier",
                     {{"authority_key_identifier", diag_quote(authority_key_identifier)}, {"serial", diag_quote(serial)}});
}

std::string Subproblem::debug_string(bool pretty) const {
  return diag_record(pretty, "Subproblem",
                     {{"identifier", diag_option(pretty, identifier ? std::optional<std::string>(identifier->debug_string(pretty))
                                                                    : std::nullopt)},
                      {"type", diag_optional_text(pretty, type)},
                      {"detail", diag_optional_text(pretty, detail)}});
}

std::string Problem::debug_string(bool pretty) const {
  std::vector<std::string> subs;
  for (const auto& s : subproblems) subs.push_back(s.debug_string(pretty));
  return diag_record(pretty, "Problem",
                     {{"type", diag_optional_text(pretty, type)},
                      {"detail", diag_optional_text(pretty, detail)},
                      {"status", opt_u16(pretty, status)},
                      {"subproblems", diag_list(pretty, subs)}});
}

std::string to_string(const Subproblem& s) {
  std::string out;
  if (s.identifier) out += "for \"" + s.identifier->text() + "\"";
  if (s.detail) out += ": " + *s.detail;
  if (s.type) out += " (" + *s.type + ")";
  return out;
}

std::string to_string(const Problem& p) {
  std::string out = "API error";
  if (p.detail) out += ": " + *p.detail;
  if (p.type) out += " (" + *p.type + ")";
  if (!p.subproblems.empty()) {
    out += ": " + std::to_string(p.subproblems.size()) + " subproblems: ";
    for (std::size_t i = 0; i < p.subproblems.size(); ++i) {
      if (i) out += ", ";
      out += to_string(p.subproblems[i]);
    }
  }
  return out;
}

const qnl_wire::TypeOps& TrueOrOmittedCodec::ops() {
  static const qnl_wire::TypeOps o{qnl_wire::ops<bool>().read, qnl_wire::ops<bool>().write, nullptr,
                                   [](const void* in) { return !*static_cast<const bool*>(in); }};
  return o;
}

}  // namespace brevane
