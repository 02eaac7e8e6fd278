#include "qnl_hostinfo/process_security.hpp"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/handle_guards.hpp"
#include "qnl_platform/sid.hpp"
#include "qnl_platform/utf16.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_hostinfo {

namespace {

namespace pe = qnl_posture_evidence;
namespace log = proxy_utils::log;
using qnl_platform::Processes;

constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_process_security";
constexpr std::uint32_t kSePrivilegeEnabled = 2;

constexpr std::array<std::string_view, 8> kDangerous{
    "SeDebugPrivilege",      "SeImpersonatePrivilege",   "SeAssignPrimaryTokenPrivilege", "SeTcbPrivilege",
    "SeLoadDriverPrivilege", "SeRestorePrivilege",       "SeTakeOwnershipPrivilege",      "SeBackupPrivilege"};

std::string os_error(win32::Status code) { return win32::system_error_text(code); }

// A variable-size class read into a zero-filled buffer of its size rounded up to 8 bytes, aligned
// to 8; nothing (with the WARN of that class) when it is empty or unreadable.
std::optional<std::vector<std::uint64_t>> read_sized(Processes& processes, win32::Handle token,
                                                     Processes::TokenClass cls, std::string_view name,
                                                     std::uint32_t* size) {
  *size = 0;
  (void)processes.token_information(token, cls, nullptr, 0, size);  // the size only
  if (*size == 0) {
    TLOG_WARN(kTarget, "GetTokenInformation(" + std::string(name) + ") returned zero size");
    return std::nullopt;
  }
  std::vector<std::uint64_t> buffer((*size + 7) / 8, 0);
  if (auto rc = processes.token_information(token, cls, buffer.data(), static_cast<std::uint32_t>(buffer.size() * 8),
                                            size);
      rc != 0) {
    TLOG_WARN(kTarget, "GetTokenInformation(" + std::string(name) + ") failed", log::error(os_error(rc)));
    return std::nullopt;
  }
  return buffer;
}

std::optional<pe::IntegrityLevel> read_integrity(Processes& processes, win32::Handle token) {
  std::uint32_t size = 0;
  auto buffer = read_sized(processes, token, Processes::TokenIntegrityLevel, "TokenIntegrityLevel", &size);
  if (!buffer) return std::nullopt;
  // TOKEN_MANDATORY_LABEL: the label's SID_AND_ATTRIBUTES, its SID pointer leading into the buffer.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer->data());
  std::uintptr_t at = 0;
  std::memcpy(&at, bytes, sizeof at);
  auto start = reinterpret_cast<std::uintptr_t>(bytes);
  const std::uint8_t* sid = nullptr;
  if (at >= start && at < start + size && qnl_platform::sid_length(bytes + (at - start), size - (at - start)))
    sid = bytes + (at - start);
  if (!sid) {
    TLOG_WARN(kTarget, "GetTokenInformation(TokenIntegrityLevel) failed",
              log::error(os_error(qnl_platform::kErrorInvalidSid)));
    return std::nullopt;
  }
  auto count = qnl_platform::sid_sub_authority_count(sid);
  if (count == 0) {
    TLOG_WARN(kTarget, "Integrity SID has zero sub-authorities");
    return std::nullopt;
  }
  return integrity_level_of(qnl_platform::sid_sub_authority(sid, static_cast<std::uint8_t>(count - 1)));
}

std::optional<std::uint32_t> read_dword(Processes& processes, win32::Handle token, Processes::TokenClass cls,
                                        std::string_view name) {
  std::uint32_t value = 0, size = 0;
  if (auto rc = processes.token_information(token, cls, &value, sizeof value, &size); rc != 0) {
    TLOG_WARN(kTarget, "GetTokenInformation(" + std::string(name) + ") failed", log::error(os_error(rc)));
    return std::nullopt;
  }
  return value;
}

std::optional<std::vector<pe::DangerousPrivilege>> read_privileges(Processes& processes, win32::Handle token) {
  std::uint32_t size = 0;
  auto buffer = read_sized(processes, token, Processes::TokenPrivileges, "TokenPrivileges", &size);
  if (!buffer) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer->data());
  std::uint32_t count = 0;
  std::vector<pe::DangerousPrivilege> out;
  if (size < 4) return out;
  std::memcpy(&count, bytes, 4);
  // Never past what the call wrote, whatever the count says.
  std::uint64_t fit = (size - 4) / 12;
  for (std::uint64_t i = 0; i < count && i < fit; ++i) {
    std::uint32_t low = 0, high = 0, attributes = 0;
    std::memcpy(&low, bytes + 4 + 12 * i, 4);
    std::memcpy(&high, bytes + 8 + 12 * i, 4);
    std::memcpy(&attributes, bytes + 12 + 12 * i, 4);
    if ((attributes & kSePrivilegeEnabled) == 0) continue;
    std::uint64_t luid = static_cast<std::uint64_t>(high) << 32 | low;
    std::uint32_t length = 0;
    (void)processes.lookup_privilege_name(luid, nullptr, &length);  // the length only
    if (length == 0) continue;
    std::vector<char16_t> name(length, u'\0');
    if (auto rc = processes.lookup_privilege_name(luid, name.data(), &length); rc != 0) {
      TLOG_WARN(kTarget, "LookupPrivilegeNameW failed, privilege will be excluded", log::error(os_error(rc)),
                log::field("luid_low", low), log::field("luid_high", high));
      continue;
    }
    std::u16string_view units(name.data(), std::min<std::size_t>(length, name.size()));
    if (auto p = dangerous_privilege_of(qnl_platform::utf16_to_string_lossy(units))) out.push_back(*p);
  }
  return out;
}

}  // namespace

pe::IntegrityLevel integrity_level_of(std::uint32_t rid) {
  switch (rid) {
    case 0x0000: return pe::IntegrityLevel::Untrusted;
    case 0x1000: return pe::IntegrityLevel::Low;
    case 0x2000: return pe::IntegrityLevel::Medium;
    case 0x2100: return pe::IntegrityLevel::MediumPlus;
    case 0x3000: return pe::IntegrityLevel::High;
    case 0x4000: return pe::IntegrityLevel::System;
    default: return pe::IntegrityLevel::Unknown;
  }
}

std::optional<pe::ElevationType> elevation_type_of(std::uint32_t value) {
  switch (value) {
    case 1: return pe::ElevationType::Default;
    case 2: return pe::ElevationType::Full;
    case 3: return pe::ElevationType::Limited;
    default: return std::nullopt;
  }
}

std::optional<pe::DangerousPrivilege> dangerous_privilege_of(std::string_view name) {
  for (std::size_t i = 0; i < kDangerous.size(); ++i)
    if (kDangerous[i] == name) return static_cast<pe::DangerousPrivilege>(i);
  return std::nullopt;
}

pe::WindowsProcessSecurity read_process_security(Processes& processes, std::uint32_t pid) {
  pe::WindowsProcessSecurity out;
  out.pid = pid;
  std::optional<std::string> failure;
  win32::Handle raw_token = 0;
  if (pid == processes.current_pid()) {
    if (auto rc = processes.open_process_token(Processes::kCurrentProcess, Processes::kTokenQuery, &raw_token); rc != 0)
      failure = "OpenProcessToken failed for PID " + std::to_string(pid) + ": " + os_error(rc);
  } else {
    win32::Handle raw = 0;
    if (auto rc = processes.open_process(Processes::kProcessQueryLimitedInformation, pid, &raw); rc != 0 || raw == 0) {
      failure = "OpenProcess failed for PID " + std::to_string(pid) + ": " + os_error(rc ? rc : win32::kInvalidHandle);
    } else {
      OwnedHandle process(processes, raw);  // closed right after the token is opened
      if (auto rc2 = processes.open_process_token(process.get(), Processes::kTokenQuery, &raw_token); rc2 != 0)
        failure = "OpenProcessToken failed for PID " + std::to_string(pid) + ": " + os_error(rc2);
    }
  }
  if (failure) {
    TLOG_WARN(kTarget, "Cannot open process token, all security fields will be None", log::error(*failure),
              log::field("pid", pid));
    out.collected_at = qnl_wire::utc_now();
    return out;
  }
  OwnedHandle token(processes, raw_token);
  out.integrity_level = read_integrity(processes, token.get());
  if (auto v = read_dword(processes, token.get(), Processes::TokenElevationType, "TokenElevationType")) {
    out.elevation_type = elevation_type_of(*v);
    if (!out.elevation_type) TLOG_WARN(kTarget, "Unknown TOKEN_ELEVATION_TYPE value", log::field("value", *v));
  }
  out.dangerous_privileges = read_privileges(processes, token.get());
  if (auto v = read_dword(processes, token.get(), Processes::TokenIsAppContainer, "TokenIsAppContainer"))
    out.is_app_container = *v != 0;
  out.collected_at = qnl_wire::utc_now();
  return out;
}

}  // namespace qnl_hostinfo
