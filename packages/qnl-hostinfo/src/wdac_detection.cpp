#include "qnl_hostinfo/wdac_detection.hpp"

#include <utility>

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/wdac_citool.hpp"
#include "qnl_hostinfo/windows_utils.hpp"
#include "qnl_platform/winpath.hpp"
#include "qnl_wire/unicode_space.hpp"
#include "qnl_wire/utf8_lossy.hpp"

namespace qnl_hostinfo {

namespace {
namespace log = proxy_utils::log;
namespace pe = qnl_posture_evidence;
namespace winpath = qnl_platform::winpath;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_wdac";
constexpr std::string_view kCip = ".cip";

std::string lossy(std::string_view bytes) {
  return qnl_wire::utf8_lossy({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

bool valid_utf8(std::string_view s) { return lossy(s) == s; }

std::string mode_debug(pe::WdacEnforcementMode m) {
  switch (m) {
    case pe::WdacEnforcementMode::NotConfigured: return "NotConfigured";
    case pe::WdacEnforcementMode::Audit: return "Audit";
    case pe::WdacEnforcementMode::Enforced: return "Enforced";
    case pe::WdacEnforcementMode::Unknown: return "Unknown";
  }
  return "Unknown";
}

// A command line as the system builds one: arguments separated by blanks, the program quoted
// when it holds a blank.
std::string command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = program.find(' ') == std::string_view::npos ? std::string(program)
                                                                  : "\"" + std::string(program) + "\"";
  for (const auto& a : args) line += " " + a;
  return line;
}

std::string joined(std::string_view program, const std::vector<std::string>& args) {
  std::string text(program);
  for (const auto& a : args) text += " " + a;
  return text;
}

}  // namespace

std::vector<qnl_wire::Uuid> detect_wdac_policy_files(qnl_platform::Files& files, qnl_platform::SystemFacts& system) {
  std::vector<qnl_wire::Uuid> out;
  auto dir = system_directory(system);
  if (!dir) {
    TLOG_WARN(kTarget, "Failed to resolve system directory, skipping file-based WDAC detection",
              log::error(dir.error().message()));
    return out;
  }
  std::string active = winpath::join(winpath::join(winpath::join(*dir, "CodeIntegrity"), "CiPolicies"), "Active");
  std::string single = winpath::join(winpath::join(*dir, "CodeIntegrity"), "SiPolicy.p7b");
  std::vector<std::string> names;
  if (files.list_folder(active, &names) == 0) {
    for (const auto& name : names) {
      if (!valid_utf8(name)) continue;
      if (!name.ends_with(kCip)) continue;  // the extension is compared with its case
      std::string_view stem = name;
      while (stem.ends_with(kCip)) stem.remove_suffix(kCip.size());
      auto id = qnl_wire::parse_uuid(stem);
      if (!id) {
        TLOG_WARN(kTarget, "Failed to parse GUID from .cip filename, skipping", log::field("filename", name),
                  log::error(id.error()));
        continue;
      }
      out.push_back(*id);
    }
  }
  if (out.empty()) {
    qnl_platform::FileFacts facts;
    if (files.file_facts(single, &facts) == 0) {
      TLOG_DEBUG(kTarget, "Found SiPolicy.p7b (single policy format)");
      out.push_back(qnl_wire::Uuid{});
    }
  }
  return out;
}

std::string citool_program(std::string_view system_dir) { return winpath::join(system_dir, "citool.exe"); }

std::expected<std::string, std::string> command_stdout_or_error(const qnl_platform::ProgramOutput& output,
                                                                std::string_view program,
                                                                const std::vector<std::string>& args) {
  if (output.exit_code != 0)
    return std::unexpected("`" + joined(program, args) + "` failed (exit Some(" + std::to_string(output.exit_code) +
                           ")): " + std::string(qnl_wire::trim_unicode_space(lossy(output.stderr_bytes))));
  return lossy(output.stdout_bytes);
}

void log_citool_unavailable(std::string_view error) {
  TLOG_DEBUG(kTarget, "citool.exe unavailable or failed", log::field("graceful_degradation", true),
             log::error(std::string(error)));
}

std::optional<std::vector<pe::WdacPolicy>> query_citool_policies_blocking(qnl_platform::SystemFacts& system,
                                                                          qnl_platform::Programs& programs) {
  auto dir = system_directory(system);
  if (!dir) {
    TLOG_DEBUG(kTarget, "Failed to resolve system directory for citool.exe", log::field("graceful_degradation", true),
               log::error(dir.error().message()));
    return std::nullopt;
  }
  std::string program = citool_program(*dir);
  const std::vector<std::string> args{"-lp", "-json"};
  qnl_platform::ProgramOutput output;
  if (qnl_platform::win32::Status rc = programs.run(command_line(program, args), &output); rc != 0) {
    log_citool_unavailable("Failed to execute `" + joined(program, args) +
                           "`: " + qnl_platform::win32::system_error_text(rc));
    return std::nullopt;
  }
  auto text = command_stdout_or_error(output, program, args);
  if (!text) {
    log_citool_unavailable(text.error());
    return std::nullopt;
  }
  auto listing = parse_citool_output(*text);
  if (!listing) {
    TLOG_DEBUG(kTarget, "Failed to parse citool.exe JSON output", log::field("graceful_degradation", true),
               log::error(listing.error().text()));
    return std::nullopt;
  }
  if (!listing->policies) return std::nullopt;
  auto policies = convert_citool_policies(std::move(*listing->policies));
  if (policies.empty()) return std::nullopt;
  return policies;
}

pe::WdacEnforcementMode wdac_mode_from_code(std::optional<std::uint32_t> code) {
  if (!code) {
    TLOG_DEBUG(kTarget, "WDAC enforcement status unavailable");
    return pe::WdacEnforcementMode::Unknown;
  }
  pe::WdacEnforcementMode mode = pe::WdacEnforcementMode::Unknown;
  switch (*code) {
    case 0: mode = pe::WdacEnforcementMode::NotConfigured; break;
    case 1: mode = pe::WdacEnforcementMode::Audit; break;
    case 2: mode = pe::WdacEnforcementMode::Enforced; break;
    default: TLOG_DEBUG(kTarget, "Unknown WDAC enforcement status code", log::field("value", *code));
  }
  TLOG_DEBUG(kTarget, "WDAC WMI enforcement status", log::field("enforcement_mode", log::DebugText{mode_debug(mode)}));
  return mode;
}

std::vector<pe::WdacPolicy> combine_wdac_sources(std::optional<std::vector<pe::WdacPolicy>> citool,
                                                 std::expected<std::vector<qnl_wire::Uuid>, std::string> files,
                                                 pe::WdacEnforcementMode mode) {
  std::vector<qnl_wire::Uuid> ids;
  if (files) {
    ids = std::move(*files);
  } else {
    TLOG_ERROR(kTarget, "File detection task panicked", log::error(files.error()));
  }
  std::size_t f = ids.size();
  if (f > 0) TLOG_DEBUG(kTarget, "Found WDAC policy files", log::field("file_count", f));
  if (citool && citool->empty()) citool.reset();
  if (!citool) {
    if (f == 0) {
      TLOG_DEBUG(kTarget, "No WDAC policies detected from any source");
      return {};
    }
    TLOG_DEBUG(kTarget, "Using file-based + WMI detection (CiTool unavailable)");
    return convert_policy_file_ids(std::move(ids), mode);
  }
  std::size_t u = citool->size();
  if (f == 0) return std::move(*citool);
  if (u == f) {
    TLOG_DEBUG(kTarget, "Citool and file detection agree on policy count", log::field("policy_count", u));
  } else if (u > f) {
    TLOG_DEBUG(kTarget, "Citool reports additional policies beyond on-disk files (likely system/registry policies)",
               log::field("citool_count", u), log::field("file_count", f), log::field("extra_policies", u - f));
  } else {
    TLOG_WARN(kTarget, "Citool reports fewer policies than on-disk files - potential tampering or kernel policy hiding",
              log::field("citool_count", u), log::field("file_count", f), log::field("missing_policies", f - u));
  }
  return std::move(*citool);
}

}  // namespace qnl_hostinfo
