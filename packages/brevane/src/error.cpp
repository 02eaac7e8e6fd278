#include "brevane/error.hpp"

#include <array>

#include "qnl_error/diagnostic.hpp"

namespace brevane {

using namespace qnl_error;

namespace {

constexpr std::array<std::string_view, 4> kFacilityNames{"Http", "Transport", "InvalidUri", "Json"};
constexpr std::array<std::string_view, 4> kFacilityText{"HTTP request failure: ", "HTTP request failure: ",
                                                        "invalid URI: ", "failed to (de)serialize JSON: "};

}  // namespace

const qnl_error::Error* AcmeError::cause() const {
  if (const auto* f = get<Facility>()) return &f->error;
  if (const auto* o = get<Other>()) return &o->error;
  return nullptr;
}

std::string to_string(const AcmeError& e) {
  struct Visitor {
    std::string operator()(const AcmeError::Api& v) const { return to_string(v.problem); }
    std::string operator()(AcmeError::Simple s) const {
      return s == AcmeError::Simple::Crypto ? "cryptographic operation failed" : "invalid key bytes";
    }
    std::string operator()(const AcmeError::Facility& f) const {
      return std::string(kFacilityText.at(static_cast<std::size_t>(f.kind))) + f.error.message();
    }
    std::string operator()(const AcmeError::Timeout&) const { return "timed out waiting for an order update"; }
    std::string operator()(const AcmeError::Unsupported& v) const { return "ACME server does not support: " + v.what; }
    std::string operator()(const AcmeError::Other& v) const { return v.error.message(); }
    std::string operator()(const AcmeError::Str& v) const { return "missing data: " + v.what; }
  };
  return std::visit(Visitor{}, e.value());
}

std::string AcmeError::debug_string(bool pretty) const {
  struct Visitor {
    bool pretty;
    std::string operator()(const Api& v) const { return diag_tuple(pretty, "Api", {v.problem.debug_string(pretty)}); }
    std::string operator()(Simple s) const { return s == Simple::Crypto ? "Crypto" : "KeyRejected"; }
    std::string operator()(const Facility& f) const {
      return diag_tuple(pretty, kFacilityNames.at(static_cast<std::size_t>(f.kind)), {diag_quote(f.error.message())});
    }
    std::string operator()(const Timeout& t) const {
      return diag_tuple(pretty, "Timeout",
                        {diag_option(pretty, t.deadline ? std::optional<std::string>(qnl_wire::format_rfc3339(*t.deadline))
                                                        : std::nullopt)});
    }
    std::string operator()(const Unsupported& v) const { return diag_tuple(pretty, "Unsupported", {diag_quote(v.what)}); }
    std::string operator()(const Other& v) const { return diag_tuple(pretty, "Other", {diag_error(v.error)}); }
    std::string operator()(const Str& v) const { return diag_tuple(pretty, "Str", {diag_quote(v.what)}); }
  };
  return std::visit(Visitor{pretty}, value());
}


}  // namespace brevane
