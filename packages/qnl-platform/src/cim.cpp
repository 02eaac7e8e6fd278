#include "qnl_platform/cim.hpp"

#include <array>
#include <utility>

namespace qnl_platform::cim {

namespace {

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 16> kNames{{
    {"sint8", kSint8},
    {"uint8", kUint8},
    {"sint16", kSint16},
    {"uint16", kUint16},
    {"sint32", kSint32},
    {"uint32", kUint32},
    {"sint64", kSint64},
    {"uint64", kUint64},
    {"real32", kReal32},
    {"real64", kReal64},
    {"boolean", kBoolean},
    {"string", kString},
    {"datetime", kDatetime},
    {"reference", kReference},
    {"char16", kChar16},
    {"object", kObject},
}};

}  // namespace

std::string type_name(std::uint32_t type) {
  std::string suffix = is_array(type) ? "[]" : "";
  for (auto [name, t] : kNames)
    if (t == base_type(type)) return std::string(name) + suffix;
  return "cim type " + std::to_string(base_type(type)) + suffix;
}

std::optional<std::uint32_t> type_of_name(std::string_view name) {
  for (auto [n, t] : kNames)
    if (n == name) return t;
  return std::nullopt;
}

}  // namespace qnl_platform::cim
