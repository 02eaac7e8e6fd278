#pragma once
// One registry key opened for reading, and a value of it read as text: the shape of a program
// that checks a single setting the installer left behind.
//
//   auto key = qnl_platform::RegKey::open(machine->registry(), win32::kHkeyCurrentUser, u"Software\\X");
//   if (!key) return win32::os_error_text(key.error());   // 2 for a missing key
//   auto mode = key->text_value(u"Mode");                  // REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ
//
// The key is closed when the object goes.

#include <expected>
#include <string>
#include <string_view>

#include "qnl_platform/machine.hpp"

namespace qnl_platform {

class RegKey {
 public:
  // Opens `path` under `root` with read access; the error is the Win32 code of the open.
  static std::expected<RegKey, win32::Status> open(Registry& registry, win32::Handle root, std::u16string_view path);

  RegKey(RegKey&& other) noexcept;
  RegKey& operator=(RegKey&& other) noexcept;
  ~RegKey();

  win32::Handle handle() const { return handle_; }

  // The value `name` as text: the UTF-16 data decoded (unpaired surrogates become U+FFFD, an odd
  // last byte is ignored), trailing NULs dropped; for REG_MULTI_SZ the NULs between the strings
  // become line feeds. A missing value is error 2, a value of another type error 222
  // (`win32::kBadFileType`), any other failure of the query its own code.
  std::expected<std::string, win32::Status> text_value(std::u16string_view name) const;

 private:
  RegKey(Registry* registry, win32::Handle handle) : registry_(registry), handle_(handle) {}
  void close();

  Registry* registry_ = nullptr;
  win32::Handle handle_ = 0;
};

}  // namespace qnl_platform
