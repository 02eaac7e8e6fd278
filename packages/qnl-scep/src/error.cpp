#include "qnl_scep/error.hpp"

#include <array>

#include "qnl_error/diagnostic.hpp"

namespace qnl_scep {

using namespace qnl_error;

namespace {
constexpr std::array<std::string_view, 3> kStatusText{"success", "pending", "failure"};
constexpr std::array<std::string_view, 4> kStatusNames{"Success", "Pending", "Failure", "Unknown"};
constexpr std::array<std::string_view, 5> kFailText{"bad_alg", "bad_message_check", "bad_request", "bad_time",
                                                    "bad_cert_id"};
constexpr std::array<std::string_view, 6> kFailNames{"BadAlg", "BadMessageCheck", "BadRequest", "BadTime",
                                                     "BadCertId", "Unknown"};
constexpr std::array<std::string_view, 5> kTextNames{"CsrGeneration", "CmsBuild", "CaCert", "CapabilityMismatch",
                                                     "UnexpectedResponse"};
constexpr std::array<std::string_view, 5> kTextPrefix{"CSR generation failed: ", "CMS message build failed: ",
                                                      "CA certificate parse error: ", "CA capability mismatch: ",
                                                      "Unexpected SCEP response: "};
std::string flag(bool b) { return b ? "true" : "false"; }
}  // namespace

std::string to_string(const PkiStatus& s) {
  if (s.kind == PkiStatus::Kind::Unknown) return s.text;
  return std::string(kStatusText.at(static_cast<std::size_t>(s.kind)));
}
std::string PkiStatus::debug_string(bool pretty) const {
  if (kind == Kind::Unknown) return diag_tuple(pretty, "Unknown", {diag_quote(text)});
  return std::string(kStatusNames.at(static_cast<std::size_t>(kind)));
}

std::string to_string(const FailInfo& f) {
  if (f.kind == FailInfo::Kind::Unknown) return f.text;
  return std::string(kFailText.at(static_cast<std::size_t>(f.kind)));
}
std::string FailInfo::debug_string(bool pretty) const {
  if (kind == Kind::Unknown) return diag_tuple(pretty, "Unknown", {diag_quote(text)});
  return std::string(kFailNames.at(static_cast<std::size_t>(kind)));
}

std::string ScepCaps::debug_string(bool pretty) const {
  std::vector<std::string> quoted;
  for (const auto& l : lines) quoted.push_back(diag_quote(l));
  return diag_record(pretty, "ScepCaps",
                     {{"lines", diag_list(pretty, quoted)},
                      {"supports_post", flag(supports_post)},
                      {"supports_sha256", flag(supports_sha256)},
                      {"supports_aes", flag(supports_aes)},
                      {"supports_des3", flag(supports_des3)},
                      {"supports_sha512", flag(supports_sha512)},
                      {"supports_renewal", flag(supports_renewal)}});
}

PkiStatus PkiStatus::from_wire(std::string_view text) {
  if (text == "0") return {Kind::Success, {}};
  if (text == "3") return {Kind::Pending, {}};
  if (text == "2") return {Kind::Failure, {}};
  return {Kind::Unknown, std::string(text)};
}

FailInfo FailInfo::from_wire(std::string_view text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '4') return {static_cast<Kind>(text[0] - '0'), {}};
  return {Kind::Unknown, std::string(text)};
}

const qnl_error::Error* ScepError::cause() const {
  if (const auto* h = get<Http>()) return &h->error;
  if (const auto* d = get<Der>()) return &d->error;
  if (const auto* o = get<Other>()) return &o->error;
  return nullptr;
}

std::string to_string(const ScepError& e) {
  struct Visitor {
    std::string operator()(const ScepError::Http& v) const { return "SCEP HTTP error: " + v.error.message(); }
    std::string operator()(const ScepError::HttpStatus& v) const {
      return "SCEP server returned HTTP " + std::to_string(v.status) + ": " + v.body;
    }
    std::string operator()(const ScepError::Der& v) const { return "ASN.1/DER error: " + v.error.message(); }
    std::string operator()(const ScepError::Text& v) const {
      return std::string(kTextPrefix.at(static_cast<std::size_t>(v.kind))) + v.text;
    }
    std::string operator()(const ScepError::EnrollmentFailed& v) const {
      std::string out = "SCEP enrollment failed: status=" + to_string(v.status);
      if (v.fail_info) out += ", fail_info=" + to_string(*v.fail_info);
      return out;
    }
    std::string operator()(const ScepError::Pending& v) const {
      return "SCEP enrollment pending (transactionID=" + v.transaction_id + ")";
    }
    std::string operator()(const ScepError::Provider& v) const { return "Crypto provider error: " + foundation::to_string(v.error); }
    std::string operator()(const ScepError::Other& v) const { return v.error.message(); }
  };
  return std::visit(Visitor{}, e.value());
}

std::string ScepError::debug_string(bool pretty) const {
  struct Visitor {
    bool pretty;
    std::string operator()(const Http& v) const { return diag_tuple(pretty, "Http", {diag_quote(v.error.message())}); }
    std::string operator()(const HttpStatus& v) const {
      return diag_record(pretty, "HttpStatus", {{"status", std::to_string(v.status)}, {"body", diag_quote(v.body)}});
    }
    std::string operator()(const Der& v) const { return diag_tuple(pretty, "Der", {diag_quote(v.error.message())}); }
    std::string operator()(const Text& v) const {
      return diag_tuple(pretty, kTextNames.at(static_cast<std::size_t>(v.kind)), {diag_quote(v.text)});
    }
    std::string operator()(const EnrollmentFailed& v) const {
      return diag_record(pretty, "EnrollmentFailed",
                         {{"status", v.status.debug_string(pretty)},
                          {"fail_info", diag_option(pretty, v.fail_info ? std::optional<std::string>(v.fail_info->debug_string(pretty))
                                                                        : std::nullopt)}});
    }
    std::string operator()(const Pending& v) const {
      return diag_record(pretty, "Pending", {{"transaction_id", diag_quote(v.transaction_id)}});
    }
    std::string operator()(const Provider& v) const { return diag_tuple(pretty, "Provider", {v.error.debug_string()}); }
    std::string operator()(const Other& v) const { return diag_tuple(pretty, "Other", {diag_error(v.error)}); }
  };
  return std::visit(Visitor{pretty}, value());
}


}  // namespace qnl_scep
