#pragma once
// The numbers of WMI that the platform layer and the WMI client above it speak: the CIM types a
// class declares for its properties, the query flags, and the WBEM results.
//
//   CimValue v{cim::kUint32, std::int64_t{-1}};   // a uint32 property delivered as VT_I4 -1
//   cim::type_name(cim::kUint32 | cim::kArrayFlag)  // "uint32[]"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qnl_platform/win32.hpp"

namespace qnl_platform::cim {

// CIMTYPE_ENUMERATION.
inline constexpr std::uint32_t kSint16 = 2;
inline constexpr std::uint32_t kSint32 = 3;
inline constexpr std::uint32_t kReal32 = 4;
inline constexpr std::uint32_t kReal64 = 5;
inline constexpr std::uint32_t kString = 8;
inline constexpr std::uint32_t kBoolean = 11;
inline constexpr std::uint32_t kObject = 13;
inline constexpr std::uint32_t kSint8 = 16;
inline constexpr std::uint32_t kUint8 = 17;
inline constexpr std::uint32_t kUint16 = 18;
inline constexpr std::uint32_t kUint32 = 19;
inline constexpr std::uint32_t kSint64 = 20;
inline constexpr std::uint32_t kUint64 = 21;
inline constexpr std::uint32_t kDatetime = 101;
inline constexpr std::uint32_t kReference = 102;
inline constexpr std::uint32_t kChar16 = 103;
inline constexpr std::uint32_t kArrayFlag = 0x2000;

inline constexpr std::uint32_t base_type(std::uint32_t t) { return t & ~kArrayFlag; }
inline constexpr bool is_array(std::uint32_t t) { return (t & kArrayFlag) != 0; }

// "sint8" ... "uint64", "real32", "real64", "boolean", "string", "datetime", "reference",
// "char16", "object", with "[]" for an array type; "cim type N" for a number we do not know.
std::string type_name(std::uint32_t type);
// The type of a name of type_name (without "[]"); nothing for another text.
std::optional<std::uint32_t> type_of_name(std::string_view name);

// ExecQuery flags.
inline constexpr std::uint32_t kFlagReturnImmediately = 0x10;
inline constexpr std::uint32_t kFlagForwardOnly = 0x20;

// WBEM results.
inline constexpr win32::HResult kWbemNotFound = static_cast<win32::HResult>(0x80041002u);
inline constexpr win32::HResult kWbemInvalidNamespace = static_cast<win32::HResult>(0x8004100Eu);
inline constexpr win32::HResult kWbemInvalidClass = static_cast<win32::HResult>(0x80041010u);
inline constexpr win32::HResult kWbemInvalidQuery = static_cast<win32::HResult>(0x80041017u);
inline constexpr win32::HResult kWbemInvalidMethod = static_cast<win32::HResult>(0x8004102Eu);

}  // namespace qnl_platform::cim
