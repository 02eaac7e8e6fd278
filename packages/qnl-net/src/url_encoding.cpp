// Percent-encoding sets, percent-decoding and application/x-www-form-urlencoded.

#include <string>
#include <string_view>

#include "url_internal.hpp"

namespace qnl_net {
namespace url_detail {

bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c <= 0x1F || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::FormUrlencoded:
      if (c == '!' || (c >= '\'' && c <= ')') || c == '~') return true;
      [[fallthrough]];
    case EncodeSet::Component:
      if ((c >= '$' && c <= '&') || c == '+' || c == ',') return true;
      [[fallthrough]];
    case EncodeSet::Userinfo:
      if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
          c == '|') {
        return true;
      }
      [[fallthrough]];
    case EncodeSet::Path:
      if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
      [[fallthrough]];
    case EncodeSet::Query:
      if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
      return false;
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::C0Control:
      return false;
  }
  return false;
}

void percent_encode_append(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (in_encode_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string sanitize_utf8(std::string_view text) {
  // Decoding with replacement of each maximal invalid subpart, then encoding again.
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    int need = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lower = 0xA0;
      if (c == 0xED) upper = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lower = 0x90;
      if (c == 0xF4) upper = 0x8F;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool complete = true;
    for (int k = 0; k < need; ++k, ++j) {
      const unsigned char b = j < n ? static_cast<unsigned char>(text[j]) : 0;
      if (j >= n || b < lower || b > upper) {
        complete = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
    }
    if (complete) {
      out.append(text.substr(i, j - i));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i = j;
  }
  return out;
}

}  // namespace url_detail

std::string percent_decode(std::string_view input) {
  using namespace url_detail;
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(input[i]);
    if (c == '%' && i + 2 < input.size() && is_ascii_hex(static_cast<unsigned char>(input[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(input[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(input[i + 2])));
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

FormPairs form_urlencoded_parse(std::string_view input) {
  FormPairs out;
  std::size_t start = 0;
  while (start <= input.size()) {
    auto amp = input.find('&', start);
    std::string_view sequence =
        input.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!sequence.empty()) {
      std::string_view name = sequence, value;
      if (auto eq = sequence.find('='); eq != std::string_view::npos) {
        name = sequence.substr(0, eq);
        value = sequence.substr(eq + 1);
      }
      auto decode = [](std::string_view s) {
        std::string plus(s);
        for (char& ch : plus) {
          if (ch == '+') ch = ' ';
        }
        return url_detail::sanitize_utf8(percent_decode(plus));
      };
      out.emplace_back(decode(name), decode(value));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

std::string form_urlencoded_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : url_detail::sanitize_utf8(text)) {
    if (c == ' ') {
      out += '+';
    } else {
      url_detail::percent_encode_append(out, std::string_view(reinterpret_cast<const char*>(&c), 1),
                                        url_detail::EncodeSet::FormUrlencoded);
    }
  }
  return out;
}

std::string form_urlencoded_serialize(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_urlencoded_encode(name);
    out += '=';
    out += form_urlencoded_encode(value);
  }
  return out;
}

}  // namespace qnl_net
