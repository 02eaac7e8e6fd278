#include "qnl_hostinfo/process_owner.hpp"

#include <cstring>

#include "qnl_hostinfo/handle_guards.hpp"
#include "qnl_hostinfo/process_table.hpp"
#include "qnl_platform/sid.hpp"
#include "qnl_platform/utf16.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_hostinfo {

namespace {

using qnl_platform::Processes;
using Kind = HostCollectorError::Kind;

// The text of a Lookup*W buffer: up to its first NUL, or all of it.
std::string buffer_text(const std::vector<char16_t>& units) {
  std::u16string_view v(units.data(), units.size());
  if (auto nul = v.find(u'\0'); nul != std::u16string_view::npos) v = v.substr(0, nul);
  return qnl_platform::utf16_to_string_lossy(v);
}

// "DOMAIN\name", or the name alone when the domain is empty or the name itself.
std::string account_of(const std::string& name, const std::string& domain) {
  return domain.empty() || domain == name ? name : domain + "\\" + name;
}

HostCollectorError platform(std::string text) { return HostCollectorError::with_text(Kind::Platform, std::move(text)); }

}  // namespace

std::expected<std::optional<std::vector<std::uint8_t>>, qnl_platform::win32::Status> read_token_user_sid(
    Processes& processes, qnl_platform::win32::Handle token) {
  std::uint32_t size = 0;
  (void)processes.token_information(token, Processes::TokenUser, nullptr, 0, &size);  // the size only
  if (size == 0) return std::nullopt;
  std::vector<std::uint64_t> buffer((size + 7) / 8, 0);  // TOKEN_USER holds a pointer: 8-aligned
  auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.data());
  if (auto rc = processes.token_information(token, Processes::TokenUser, bytes, size, &size); rc != 0)
    return std::unexpected(rc);
  // The SID pointer must lead into the buffer, and the whole SID fit in it.
  std::uintptr_t at = 0;
  std::memcpy(&at, bytes, sizeof at);
  auto start = reinterpret_cast<std::uintptr_t>(bytes);
  if (at < start || at >= start + size) return std::unexpected(qnl_platform::kErrorInvalidSid);
  const auto* sid = bytes + (at - start);
  auto len = qnl_platform::sid_length(sid, size - (at - start));
  if (!len) return std::unexpected(qnl_platform::kErrorInvalidSid);
  return std::vector<std::uint8_t>(sid, sid + *len);
}

std::expected<std::optional<ProcessOwner>, HostCollectorError> lookup_process_owner(Processes& processes,
                                                                                    std::uint32_t pid) {
  qnl_platform::win32::Handle raw = 0;
  if (processes.open_process(Processes::kProcessQueryLimitedInformation, pid, &raw) != 0 || raw == 0 ||
      raw == Processes::kCurrentProcess)
    return std::nullopt;
  OwnedHandle process(processes, raw);
  qnl_platform::win32::Handle raw_token = 0;
  if (processes.open_process_token(process.get(), Processes::kTokenQuery, &raw_token) != 0) return std::nullopt;
  OwnedHandle token(processes, raw_token);  // closed before the process handle

  auto sid = read_token_user_sid(processes, token.get());
  if (!sid) {
    if (sid.error() == qnl_platform::kErrorInvalidSid)
      return std::unexpected(platform("ConvertSidToStringSidW failed: " + qnl_platform::win32::system_error_text(sid.error())));
    return std::unexpected(platform("GetTokenInformation failed: " + qnl_platform::win32::system_error_text(sid.error())));
  }
  if (!*sid) return std::nullopt;
  std::u16string sid_units;
  if (auto rc = qnl_platform::sid_to_text((*sid)->data(), (*sid)->size(), &sid_units); rc != 0)
    return std::unexpected(platform("ConvertSidToStringSidW failed: " + qnl_platform::win32::system_error_text(rc)));
  auto sid_text = qnl_platform::utf16_to_string(sid_units);
  if (!sid_text) return std::unexpected(platform("SID string conversion failed: " + sid_text.error()));

  ProcessOwner owner{std::move(*sid_text), std::nullopt};
  std::uint32_t name_len = 0, domain_len = 0;
  (void)processes.lookup_account_sid((*sid)->data(), nullptr, &name_len, nullptr, &domain_len);  // the lengths only
  if (name_len == 0) return owner;
  std::vector<char16_t> name(name_len, u'\0');
  std::vector<char16_t> domain(domain_len, u'\0');
  if (processes.lookup_account_sid((*sid)->data(), name.data(), &name_len, domain_len ? domain.data() : nullptr,
                                   &domain_len) != 0)
    return owner;
  owner.account = account_of(buffer_text(name), buffer_text(domain));
  return owner;
}

qnl_runtime::Task<std::expected<qnl_posture_evidence::UserContext, HostCollectorError>> current_user_context(
    ProcessCollector& collector) {
  auto& processes = collector.machine().processes();
  std::uint32_t pid = processes.current_pid();
  collector.table().refresh(processes);
  auto entry = collector.table().find(pid);
  if (!entry) co_return std::unexpected(HostCollectorError::process_not_found(pid));
  if (!entry->owner_sid) co_return std::unexpected(platform("User ID unavailable for current process"));
  std::vector<std::uint8_t> owner_sid = *entry->owner_sid;

  qnl_posture_evidence::UserContext context;
  auto live = lookup_process_owner(processes, pid);
  if (live && *live) {
    context.user_id = (*live)->sid;
    context.username = (*live)->account;
  } else {
    // The live lookup's failure is dropped: the table's owner, without a name.
    std::u16string units;
    if (auto rc = qnl_platform::sid_to_text(owner_sid.data(), owner_sid.size(), &units); rc != 0)
      co_return std::unexpected(platform("ConvertSidToStringSidW failed: " + qnl_platform::win32::system_error_text(rc)));
    context.user_id = qnl_platform::utf16_to_string_lossy(units);
  }
  context.collected_at = qnl_wire::utc_now();
  co_return context;
}

}  // namespace qnl_hostinfo
