// UTF-16 decoding, Windows path rules and the system error text.

#include <gtest/gtest.h>

#include "qnl_platform/utf16.hpp"
#include "qnl_platform/win32.hpp"
#include "qnl_platform/winpath.hpp"

namespace {

using namespace qnl_platform;

TEST(Utf16, LossyDecodingReplacesEachUnpairedSurrogate) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"abc", "abc"},
      {std::u16string(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80"},                   // a pair is one character
      {std::u16string(u"a\xD800" u"b"), "a\xEF\xBF\xBD" "b"},                   // the unit after a lone high stays
      {std::u16string(u"\xDC00\xD800"), "\xEF\xBF\xBD\xEF\xBF\xBD"},            // low then high: two replacements
      {std::u16string(u"\xD800\xD800\xDC00"), "\xEF\xBF\xBD\xF0\x90\x80\x80"},  // lone high, then a pair
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},                     // NUL units kept
      {std::u16string(u"\x00E9\x4E2D"), "\xC3\xA9\xE4\xB8\xAD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_to_string_lossy(c.in), c.out);
}

TEST(Utf16, StrictDecodingRefusesALoneSurrogate) {
  std::u16string bad = u"C:\\x";
  bad += char16_t(0xDC01);
  EXPECT_EQ(utf16_to_string(bad).error(), "invalid utf-16: lone surrogate found");
  const char16_t cstr[] = {u'C', u':', 0, u'x', 0};
  EXPECT_EQ(wide_cstr_to_string(cstr).value(), "C:");  // stops at the NUL
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80\xFF"), std::u16string(u"\xD83D\xDE00\xFFFD"));
}

TEST(SystemErrorText, DescriptionAndHresult) {
  EXPECT_EQ(win32::system_error_text(5), "Access is denied. (0x80070005)");
  EXPECT_EQ(win32::system_error_text(0x1E240), "0x8007E240");  // only the low 16 bits, no description
  EXPECT_EQ(win32::hresult_from_win32(0), 0);
  EXPECT_EQ(win32::hresult_from_win32(0x80041001u), static_cast<win32::HResult>(0x80041001u));  // negative: as is
  EXPECT_EQ(win32::hresult_text(win32::kE_FAIL), "Unspecified error (0x80004005)");
}

TEST(WinPath, ParsesPrefixesRootsAndComponents) {
  using K = winpath::PrefixKind;
  struct Case {
    std::string_view path;
    K kind;
    std::string_view prefix;
    bool rooted;
    bool absolute;
    std::vector<std::string_view> components;
  } cases[] = {
      {"C:\\Windows\\System32", K::Disk, "C:", true, true, {"Windows", "System32"}},
      {"C:Windows", K::Disk, "C:", false, false, {"Windows"}},
      {"c:/a//b/./c/", K::Disk, "c:", true, true, {"a", "b", "c"}},
      {"\\Windows", K::None, "", true, false, {"Windows"}},
      {"a\\..\\b", K::None, "", false, false, {"a", "..", "b"}},
      {"\\\\srv\\share\\dir\\f.txt", K::Unc, "\\\\srv\\share", true, true, {"dir", "f.txt"}},
      {"//srv/share", K::Unc, "//srv/share", true, true, {}},
      {"\\\\srv", K::None, "", true, false, {"srv"}},  // no share: a rooted path
      {"\\\\?\\C:\\a/b", K::VerbatimDisk, "\\\\?\\C:", true, true, {"a/b"}},  // "/" is no separator there
      {"\\\\?\\UNC\\srv\\share\\x", K::VerbatimUnc, "\\\\?\\UNC\\srv\\share", true, true, {"x"}},
      {"\\\\?\\Volume{1}\\x", K::Verbatim, "\\\\?\\Volume{1}", true, true, {"x"}},
      {"\\\\.\\PhysicalDrive0", K::DeviceNs, "\\\\.\\PhysicalDrive0", true, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto p = winpath::parse(c.path);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.prefix, c.prefix);
    EXPECT_EQ(p.rooted, c.rooted);
    EXPECT_EQ(winpath::is_absolute(c.path), c.absolute);
    EXPECT_EQ(p.components, c.components);
  }
}

TEST(WinPath, JoinFileNameAndComponentComparisons) {
  struct Join {
    std::string_view base, part, out;
  } joins[] = {
      {"C:\\Windows", "System32", "C:\\Windows\\System32"},
      {"C:\\Windows\\", "System32", "C:\\Windows\\System32"},
      {"C:\\Windows", "\\systemroot\\a.sys", "C:\\systemroot\\a.sys"},  // rooted: only the drive is kept
      {"C:\\Windows", "D:\\x", "D:\\x"},
      {"C:\\Windows", "\\\\srv\\share\\x", "\\\\srv\\share\\x"},
      {"C:", "x", "C:x"},
      {"", "x", "x"},
  };
  for (const auto& j : joins) EXPECT_EQ(winpath::join(j.base, j.part), j.out) << j.base << " + " << j.part;

  EXPECT_EQ(winpath::file_name("C:\\a\\b\\"), "b");
  EXPECT_EQ(winpath::file_name("C:\\a\\.."), std::nullopt);
  EXPECT_EQ(winpath::file_name("C:\\"), std::nullopt);

  EXPECT_TRUE(winpath::equal_components("C:/a//b\\", "C:\\a\\b"));
  EXPECT_FALSE(winpath::equal_components("C:\\a", "c:\\a"));  // case counts
  EXPECT_FALSE(winpath::equal_components("C:\\", "C:"));
  EXPECT_TRUE(winpath::equal_components("\\\\srv", "\\srv"));  // a server without a share is no UNC prefix
  EXPECT_TRUE(winpath::equal_components("\\\\srv\\share", "\\\\srv\\share\\"));
  EXPECT_TRUE(winpath::starts_with("C:\\Users\\alice\\x", "C:/Users/alice"));
  EXPECT_FALSE(winpath::starts_with("C:\\Users\\alicex", "C:\\Users\\alice"));  // whole components only
  EXPECT_FALSE(winpath::starts_with("C:\\Users", "C:\\Users\\alice"));
  EXPECT_EQ(winpath::normalized("c:/a//b/"), "c:\\a\\b");
  EXPECT_EQ(winpath::normalized("//srv/share/x"), "\\\\srv\\share\\x");
  EXPECT_EQ(winpath::drive_letter("\\\\?\\D:\\x"), 'D');
}

}  // namespace
