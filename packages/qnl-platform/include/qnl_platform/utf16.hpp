#pragma once
// UTF-16 text as the Windows interfaces hand it over, turned into UTF-8, and back.
//
//   utf16_to_string_lossy(u"a\xD800" u"b")   // "a\uFFFDb": never fails
//   wide_cstr_to_string(u"C:\\Windows")        // "C:\\Windows"; a lone surrogate fails with
//                                              // "invalid utf-16: lone surrogate found"

#include <expected>
#include <string>
#include <string_view>

namespace qnl_platform {

inline constexpr std::string_view kLoneSurrogate = "invalid utf-16: lone surrogate found";

// Decodes every unit: a high surrogate followed by a low one is one character, every unpaired
// surrogate becomes U+FFFD (an unpaired high surrogate leaves the unit after it alone), NUL units
// become U+0000.
std::string utf16_to_string_lossy(std::u16string_view units);

// Strict decoding of all the units; an unpaired surrogate fails with `kLoneSurrogate`.
std::expected<std::string, std::string> utf16_to_string(std::u16string_view units);

// The units of a NUL-terminated string up to its NUL, decoded strictly. The buffer stays the
// caller's.
std::expected<std::string, std::string> wide_cstr_to_string(const char16_t* s);

// UTF-8 to UTF-16 for the system's calls; bytes that are not UTF-8 become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace qnl_platform
