#include "qnl_platform/win32.hpp"

#include "qnl_platform/os_error.hpp"

#include <cstdio>
#include <string_view>

namespace qnl_platform::win32 {

namespace {

// Our own descriptions of the codes this system meets (the wording is ours, not the system's).
std::string_view description(HResult hr) {
  switch (static_cast<std::uint32_t>(hr)) {
    case 0x00000000u: return "The operation completed successfully.";
    case 0x80070002u: return "The system cannot find the file specified.";
    case 0x80070003u: return "The system cannot find the path specified.";
    case 0x80070005u: return "Access is denied.";
    case 0x80070006u: return "The handle is invalid.";
    case 0x80070032u: return "The request is not supported.";
    case 0x80070057u: return "The parameter is incorrect.";
    case 0x8007007Au: return "The data area passed to a system call is too small.";
    case 0x800700EAu: return "More data is available.";
    case 0x800700DEu: return "The file type being saved or retrieved has been blocked.";
    case 0x80070103u: return "No more data is available.";
    case 0x80070424u: return "The specified service does not exist as an installed service.";
    case 0x8007065Du: return "The data supplied is of the wrong type.";
    case 0x8007065Eu: return "Data of this type is not supported.";
    case 0x80004001u: return "Not implemented";
    case 0x80004005u: return "Unspecified error";
    case 0x80040154u: return "Class not registered";
    case 0x80010106u: return "Cannot change thread mode after it is set.";
    default: return {};
  }
}

}  // namespace

HResult hresult_from_win32(Status code) {
  auto signed_code = static_cast<std::int32_t>(code);
  if (signed_code <= 0) return signed_code;
  return static_cast<HResult>(0x80070000u | (code & 0xFFFFu));
}

std::string hresult_text(HResult hr) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
  std::string_view d = description(hr);
  if (d.empty()) return hex;
  return std::string(d) + " (" + hex + ")";
}

std::string system_error_text(Status code) { return hresult_text(hresult_from_win32(code)); }

std::string os_error_text(Status code) {
  std::string_view d = description(hresult_from_win32(code));
  return std::string(d.empty() ? std::string_view("Unknown error") : d) + " (os error " + std::to_string(code) + ")";
}

}  // namespace qnl_platform::win32
