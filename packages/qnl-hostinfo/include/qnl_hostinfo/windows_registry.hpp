#pragma once
// The registry layer of the Windows collectors: open a key, read a number, a text or an on/off
// flag, list subkeys and text values. It decides for its callers what is absent (an empty
// optional) and what failed (a HostCollectorError naming the call), which value types are taken
// and the text of every failure. Blocking; run it on the blocking pool.
//
//   auto key = open_registry_key(machine.registry(), win32::kHkeyLocalMachine,
//                                "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
//   if (!key) return fail(key.error());      // "RegOpenKeyExW failed for ...: error code 5"
//   if (!*key) return absent();              // the key does not exist
//   auto build = registry_query_string(**key, "CurrentBuild");
//
// Events go to the target "qnl_hostinfo::windows_utils".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qnl_hostinfo/error.hpp"
#include "qnl_hostinfo/handle_guards.hpp"

namespace qnl_hostinfo {

// RegOpenKeyExW(KEY_READ): the key; absent for ERROR_FILE_NOT_FOUND; any other code (3
// included) fails with "RegOpenKeyExW failed for {path}: error code {code}".
std::expected<std::optional<RegistryKey>, HostCollectorError> open_registry_key(qnl_platform::Registry& registry,
                                                                                win32::Handle root,
                                                                                std::string_view path);

// RegGetValueW of a REG_DWORD / REG_QWORD: absent for codes 2 and 3; another code (a value of
// another type included) fails with "RegGetValueW failed for {path}\{value_name}: error code {code}".
std::expected<std::optional<std::uint32_t>, HostCollectorError> registry_get_dword(qnl_platform::Registry& registry,
                                                                                   win32::Handle root,
                                                                                   std::string_view path,
                                                                                   std::string_view value_name);
std::expected<std::optional<std::uint64_t>, HostCollectorError> registry_get_qword(qnl_platform::Registry& registry,
                                                                                   win32::Handle root,
                                                                                   std::string_view path,
                                                                                   std::string_view value_name);

// 0 false, 1 true; any other number, an absent value or a failure: absent (with a warning, a
// debug event and a warning respectively).
std::optional<bool> registry_get_bool_flag(qnl_platform::Registry& registry, win32::Handle root, std::string_view path,
                                           std::string_view value_name);

// One 4-byte RegQueryValueExW: any failure (a missing value, a longer value) is Platform
// "RegQueryValueEx DWORD query failed for {name}: {system error text}"; another type is
// InvalidData "expected REG_DWORD for {name}, got REG_VALUE_TYPE({n})".
std::expected<std::uint32_t, HostCollectorError> registry_query_dword(const RegistryKey& key,
                                                                      std::string_view value_name);

// A REG_SZ value: size query, type check, one allocation, data query; the text ends at the first
// NUL unit and is decoded strictly.
std::expected<std::string, HostCollectorError> registry_query_string(const RegistryKey& key,
                                                                     std::string_view value_name);

// The names of the direct subkeys in enumeration order (empty names skipped); the first failing
// call fails the whole list: "RegEnumKeyExW failed at index {index}: error code {code}".
std::expected<std::vector<std::string>, HostCollectorError> registry_enum_subkeys(const RegistryKey& key);

// (name, data) of every REG_SZ and REG_EXPAND_SZ value, data as stored less one trailing NUL
// unit, decoded leniently; a value whose read fails is skipped (debug event). Never fails.
std::vector<std::pair<std::string, std::string>> registry_enum_string_values(const RegistryKey& key);

// "REG_VALUE_TYPE(4)".
std::string registry_type_name(std::uint32_t type);

}  // namespace qnl_hostinfo
