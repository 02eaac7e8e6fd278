#pragma once
// The numbers of the Windows interfaces that our platform layer speaks: Win32 error codes
// (what LSTATUS and GetLastError carry), HRESULTs, registry value types and query flags,
// service states, and the system error text that stands in for FormatMessage.
//
//   system_error_text(5)          // "Access is denied. (0x80070005)"
//   system_error_text(123456)     // "0x8007E240": no description known

#include <cstdint>
#include <string>

namespace qnl_platform::win32 {

using Status = std::uint32_t;   // a Win32 error code; 0 is success
using HResult = std::int32_t;   // a COM/shell result; negative is failure
using Handle = std::uintptr_t;  // any handle value; 0 is none

// Win32 error codes.
inline constexpr Status kSuccess = 0;
inline constexpr Status kFileNotFound = 2;
inline constexpr Status kPathNotFound = 3;
inline constexpr Status kAccessDenied = 5;
inline constexpr Status kInvalidHandle = 6;
inline constexpr Status kNotSupported = 50;
inline constexpr Status kInvalidParameter = 87;
inline constexpr Status kInsufficientBuffer = 122;
inline constexpr Status kMoreData = 234;
inline constexpr Status kNoMoreItems = 259;
inline constexpr Status kServiceDoesNotExist = 1060;
inline constexpr Status kDatatypeMismatch = 1629;
inline constexpr Status kUnsupportedType = 1630;

// HRESULTs.
inline constexpr HResult kS_OK = 0;
inline constexpr HResult kE_NOTIMPL = static_cast<HResult>(0x80004001u);
inline constexpr HResult kE_FAIL = static_cast<HResult>(0x80004005u);

// The HRESULT of a Win32 code: the code itself when it is 0 or negative as a signed number,
// else 0x80070000 with the code's low 16 bits.
HResult hresult_from_win32(Status code);

// The system's description of a code, a blank and the HRESULT in parentheses as "0x" and eight
// upper-case hexadecimal digits; only the HRESULT when no description is known.
std::string system_error_text(Status code);
std::string hresult_text(HResult hr);

// Registry value types.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegDwordBigEndian = 5;
inline constexpr std::uint32_t kRegLink = 6;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// Predefined root keys.
inline constexpr Handle kHkeyClassesRoot = 0x80000000u;
inline constexpr Handle kHkeyCurrentUser = 0x80000001u;
inline constexpr Handle kHkeyLocalMachine = 0x80000002u;
inline constexpr Handle kHkeyUsers = 0x80000003u;
inline constexpr Handle kHkeyCurrentConfig = 0x80000005u;

inline constexpr std::uint32_t kKeyRead = 0x20019;

// Type filters of a typed value read (RegGetValueW).
inline constexpr std::uint32_t kRrfRtRegNone = 0x1;
inline constexpr std::uint32_t kRrfRtRegSz = 0x2;
inline constexpr std::uint32_t kRrfRtRegExpandSz = 0x4;
inline constexpr std::uint32_t kRrfRtRegBinary = 0x8;
inline constexpr std::uint32_t kRrfRtRegDword = 0x10;
inline constexpr std::uint32_t kRrfRtRegMultiSz = 0x20;
inline constexpr std::uint32_t kRrfRtRegQword = 0x40;
inline constexpr std::uint32_t kRrfRtAny = 0xFFFF;

// Service Control Manager access rights and service states.
inline constexpr std::uint32_t kScManagerConnect = 0x0001;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServiceContinuePending = 5;
inline constexpr std::uint32_t kServicePausePending = 6;
inline constexpr std::uint32_t kServicePaused = 7;

}  // namespace qnl_platform::win32
