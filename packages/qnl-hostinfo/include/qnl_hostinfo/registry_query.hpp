#pragma once
// One registry value, named by hive, key path and optional value name (absent: the key's
// default value), read into the `RegistryQueryResult` evidence record with its typed value.
//
// Three outcomes: the key cannot be opened (an error: "RegOpenKeyExW failed for {path}: error
// code {code}"); the key or value is absent, or its read fails (a result without value; a
// failed read logs the warning "Registry value read failed"); the value was read (a result with
// the value decoded by its type). Blocking. Events: "qnl_hostinfo::provider::windows_registry".

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qnl_hostinfo/error.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/windows_protection_records.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_hostinfo {

// The predefined root key of a hive (HKEY_LOCAL_MACHINE for hklm, ...).
qnl_platform::win32::Handle hive_root(qnl_posture_evidence::RegistryHive hive);

// Registry data as a typed value: REG_SZ/REG_EXPAND_SZ (every trailing NUL dropped, a final odd
// byte ignored, unpaired surrogates replaced), REG_MULTI_SZ (non-empty pieces), REG_DWORD and
// REG_QWORD from their first 4/8 bytes, REG_BINARY, anything else (a short number included)
// as unknown with its type and bytes.
qnl_posture_evidence::RegistryValue decode_registry_value(std::uint32_t type, std::string_view data);

std::expected<qnl_posture_evidence::RegistryQueryResult, HostCollectorError> query_registry_value(
    qnl_platform::Registry& registry, qnl_posture_evidence::RegistryHive hive, std::string_view key_path,
    const std::optional<std::string>& value_name, qnl_wire::UtcTimestamp now = qnl_wire::utc_now());

}  // namespace qnl_hostinfo
