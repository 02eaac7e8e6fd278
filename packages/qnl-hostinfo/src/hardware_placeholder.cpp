#include "qnl_hostinfo/hardware_placeholder.hpp"

#include <algorithm>
#include <array>

#include "qnl_wire/unicode_space.hpp"

namespace qnl_hostinfo {

namespace {

constexpr std::array<std::string_view, 23> kFillers{
    "oem",
    "n/a",
    "none",
    "o.e.m.",
    "default",
    "not set",
    "invalid",
    "unknown",
    "0123456789",
    "xxxxxxxxxxxx",
    "not specified",
    "not available",
    "default string",
    "not specified n/a",
    "to be filled by oem",
    "system manufacturer",
    "system product name",
    "system serial number",
    "base board asset tag",
    "to be filled by o.e.m.",
    "base board manufacturer",
    "base board product name",
    "base board serial number",
};

}  // namespace

bool is_placeholder_hw_value(std::string_view text) {
  std::string_view t = qnl_wire::trim_unicode_space(text);
  if (t.size() < 2) return true;
  // Every filler is ASCII, and no character outside ASCII lower-cases into ASCII letters that
  // could complete one, so ASCII lower-casing decides the same as full lower-casing.
  std::string lower(t);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c); });
  for (auto f : kFillers)
    if (lower == f) return true;
  if (std::all_of(t.begin(), t.end(), [](char c) { return c == ' ' || c == '-' || c == '0' || c == ':'; })) return true;
  return std::all_of(lower.begin(), lower.end(), [](char c) { return c == '-' || c == ':' || c == 'f' || c == ' '; });
}

std::optional<std::string> clean_hw_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = qnl_wire::trim_unicode_space(*text);
  if (is_placeholder_hw_value(t)) return std::nullopt;
  return std::string(t);
}

}  // namespace qnl_hostinfo
