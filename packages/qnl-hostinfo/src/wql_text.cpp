#include "qnl_hostinfo/wql_text.hpp"

namespace qnl_hostinfo {

std::string escape_wql_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

}  // namespace qnl_hostinfo
