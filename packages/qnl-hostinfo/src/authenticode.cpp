#include "qnl_hostinfo/authenticode.hpp"

#include <fmt/format.h>

#include "blocking.hpp"
#include "qnl_platform/utf16.hpp"

namespace qnl_hostinfo {

AuthenticodeAnswer authenticode_answer(std::int32_t result) {
  switch (static_cast<std::uint32_t>(result)) {
    case 0: return pe::SignatureStatus::Valid;
    case 0x80096010u:  // TRUST_E_BAD_DIGEST
    case 0x800B0109u:  // CERT_E_UNTRUSTEDROOT
    case 0x800B010Au:  // CERT_E_CHAINING
      return pe::SignatureStatus::Invalid;
    case 0x800B0100u: return pe::SignatureStatus::NotSigned;  // TRUST_E_NOSIGNATURE
    default:
      return pe::SignatureStatusDetail(
          std::in_place_index<16>,
          pe::signature_detail::Unknown{fmt::format("WinVerifyTrust failed: 0x{:08X}", static_cast<std::uint32_t>(result))});
  }
}

AuthenticodeAnswer check_authenticode_file(qnl_platform::WinTrust& trust, const std::filesystem::path& path) {
  std::u16string wide = qnl_platform::utf8_to_utf16(path.string());
  wide.push_back(u'\0');
  return authenticode_answer(trust.verify_file(std::u16string_view(wide.data(), wide.size() - 1)));
}

pe::CodeSignature code_signature_of(const std::filesystem::path& path, std::uint64_t verified_at,
                                    AuthenticodeAnswer answer) {
  pe::CodeSignature s;
  s.executable_path = path;
  s.verified_at = verified_at;
  if (auto* status = std::get_if<pe::SignatureStatus>(&answer)) {
    s.status = *status;
    s.signature_type = pe::SignatureType::Authenticode;
    s.verification_level = pe::VerificationLevel::BestEffort;
  } else {
    s.status = pe::SignatureStatus::Unknown;
    s.status_detail = std::move(std::get<pe::SignatureStatusDetail>(answer));
  }
  return s;
}

std::expected<std::uint64_t, HostCollectorError> seconds_since_epoch(std::chrono::system_clock::time_point now) {
  auto since = now.time_since_epoch();
  if (since.count() < 0)
    return std::unexpected(HostCollectorError::with_text(HostCollectorError::Kind::Platform,
                                                         "System time error: second time provided was later than self"));
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

qnl_runtime::Task<std::expected<pe::CodeSignature, HostCollectorError>> verify_authenticode(
    std::shared_ptr<qnl_platform::Machine> machine, std::filesystem::path path) {
  auto verified_at = seconds_since_epoch(std::chrono::system_clock::now());
  if (!verified_at) co_return std::unexpected(std::move(verified_at.error()));
  auto job = [machine, path] { return check_authenticode_file(machine->wintrust(), path); };
  std::string join_error;
  auto task = detail::run_blocking(std::move(job), &join_error);
  auto answer = co_await std::move(task);
  if (!answer)
    co_return std::unexpected(
        HostCollectorError::with_text(HostCollectorError::Kind::Platform, "Task join error: " + join_error));
  co_return code_signature_of(path, *verified_at, std::move(*answer));
}

}  // namespace qnl_hostinfo
