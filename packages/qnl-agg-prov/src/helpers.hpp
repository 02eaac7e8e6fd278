#pragma once
// Small helpers both aggregate key providers use: a list united with another (first place kept)
// and the ASCII lower case of a key identifier's scheme.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace qnl_agg_prov::detail {

template <class T>
void append_unique(std::vector<T>& into, const std::vector<T>& from) {
  for (const auto& v : from) {
    if (std::find(into.begin(), into.end(), v) == into.end()) into.push_back(v);
  }
}

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace qnl_agg_prov::detail
