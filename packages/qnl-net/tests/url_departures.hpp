#pragma once
// Cases where Node's URL (the reference of the oracle test) departs from the URL Standard, found
// by comparing the two on random inputs or because the standard changed after Node's version; the
// standard's answer holds here. url_test checks these answers; the oracle test leaves these inputs
// out of its comparison with the recorded reference answers.

#include <string_view>

namespace url_departures {

struct Parse {
  const char* input;
  const char* base;
  const char* href;  // null: refused
};

inline constexpr Parse kParses[] = {
    // CheckBidi: an RTL label may not start with a digit, an LTR label may not hold RTL letters.
    {"http://\xD9\xA1.\xD9\xA2/", nullptr, nullptr},
    {"http://a\xD7\x90.com/", nullptr, nullptr},
    {"http://1\xD7\x90.com/", nullptr, nullptr},
    // A punycode label that decodes to ASCII only is not a valid A-label.
    {"http://xn--ab-.com/", nullptr, nullptr},
    {"http://a.xn--ss-/", nullptr, nullptr},
    // A ".." segment at the end leaves an empty segment behind, even when the path was empty.
    {"sc://h/..", nullptr, "sc://h/"},
    {"../..", "sc:/a/b", "sc:/"},
    {"sc:/.%2e", nullptr, "sc:/"},
    // Dot segments are removed wherever they stand.
    {"http://h//.c|c|/..", nullptr, "http://h//"},
    {"/aC:/.@/..", "http://h/a/b", "http://h/aC:/"},
    {"file://////.a/..", nullptr, "file://////"},
    {"h//.@/./..", "sc://h", "sc://h/h//"},
    // Only a two-character segment is a drive letter that ".." cannot remove.
    {"file:///C:C|/..", nullptr, "file:///"},
    // A base with an opaque path takes a fragment only; a "#" further on does not count.
    {"/.C|x@#:", "sc:x", nullptr},
    {"user#", "about:blank", nullptr},
    // A space of an opaque path right before the query or the fragment is percent-encoded (the
    // standard changed after Node's version).
    {"non-special:opaque  ?hi", nullptr, "non-special:opaque %20?hi"},
    {"data:a b ?x", nullptr, "data:a b%20?x"},
    {"data:a b #x", nullptr, "data:a b%20#x"},
    // "^" is in the path percent-encode set (the standard changed after Node's version).
    {"foo://host/^", nullptr, "foo://host/%5E"},
    {"http://h/^|[]", nullptr, "http://h/%5E|[]"},
    {"\xE2\x80\x8D^\n4294967295", "http://[::1]/x", "http://[::1]/%E2%80%8D%5E4294967295"},
    {"\n^\xD7\x90xn--\t0x7f\xD7\x90", "http://[::1]/x", "http://[::1]/%5E%D7%90xn--0x7f%D7%90"},
    {"^:", "http://u:p@h.com:8080/a/b/c?q#f", "http://u:p@h.com:8080/a/b/%5E:"},
    {"\"^^@\"08-", "http://u:p@h.com:8080/a/b/c?q#f", "http://u:p@h.com:8080/a/b/%22%5E%5E@%2208-"},
};

struct Setter {
  const char* href;
  const char* setter;  // "search", "hash"
  const char* value;
  const char* result;  // the href afterwards
};

inline constexpr Setter kSetters[] = {
    // Removing the query or the fragment leaves an opaque path's encoded trailing space as it is.
    {"data:a b ?q", "search", "", "data:a b%20"},
    {"data:a b ?q#f", "search", "", "data:a b%20#f"},
    {"data:a b #f", "hash", "", "data:a b%20"},
};

inline bool departs(std::string_view input, const char* base) {
  for (const auto& c : kParses) {
    const bool same_base = (c.base == nullptr) == (base == nullptr) && (base == nullptr || std::string_view(c.base) == base);
    if (c.input == input && same_base) return true;
  }
  return false;
}

inline bool departs(std::string_view href, std::string_view setter, std::string_view value) {
  for (const auto& c : kSetters) {
    if (c.href == href && c.setter == setter && c.value == value) return true;
  }
  return false;
}

}  // namespace url_departures
