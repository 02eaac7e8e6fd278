#include "qnl_wbcl/selection.hpp"

#include <algorithm>

#include "proxy_utils/log.hpp"
#include "qnl_error/diagnostic.hpp"
#include "qnl_platform/utf16.hpp"
#include "qnl_platform/winpath.hpp"
#include "qnl_wbcl/reader.hpp"

namespace qnl_wbcl {

namespace {
namespace log = proxy_utils::log;

struct Entry {
  std::uint64_t boot;
  std::uint64_t segment;
  std::string path;
};

}  // namespace

std::string debug_text(const BootSelector& s) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, BootSelector::CurrentBoot>) {
          return std::string("CurrentBoot { fallback_to_latest: ") + (v.fallback_to_latest ? "true" : "false") + " }";
        } else if constexpr (std::is_same_v<V, BootSelector::LatestBoot>) {
          return "LatestBoot";
        } else if constexpr (std::is_same_v<V, BootSelector::RelativeBoot>) {
          return "RelativeBoot { boots_ago: " + std::to_string(v.boots_ago) + " }";
        } else if constexpr (std::is_same_v<V, BootSelector::SpecificBoot>) {
          return "SpecificBoot { sequence_number: " + std::to_string(v.sequence_number) + " }";
        } else {
          std::string out = "CustomFiles { paths: [";
          for (std::size_t i = 0; i < v.paths.size(); ++i) out += (i ? ", " : "") + qnl_error::diag_quote(v.paths[i]);
          return out + "] }";
        }
      },
      static_cast<const BootSelector::Value&>(s));
}

std::string debug_text(const BootScope& s) {
  if (std::holds_alternative<BootScope::SecureBootOnly>(s)) return "SecureBootOnly";
  if (std::holds_alternative<BootScope::CompleteChain>(s)) return "CompleteChain";
  return "UpToSubsequence(" + std::to_string(std::get<BootScope::UpToSubsequence>(s).last) + ")";
}

std::expected<std::string, std::string> measured_boot_logs_dir(qnl_platform::SystemFacts& system) {
  std::u16string windows;
  if (system.windows_directory(&windows) != 0 || windows.empty())
    return std::unexpected(std::string("Failed to get Windows directory"));
  using qnl_platform::winpath::join;
  return join(join(qnl_platform::utf16_to_string_lossy(windows), "Logs"), "MeasuredBoot");
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_wbcl_file_name(std::string_view n) {
  if (n.size() != 25) return std::nullopt;
  for (char c : n)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  if (n[10] != '-' || n[21] != '.') return std::nullopt;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  if (lower(n[22]) != 'l' || lower(n[23]) != 'o' || lower(n[24]) != 'g') return std::nullopt;
  auto number = [&](std::size_t from) -> std::optional<std::uint64_t> {
    std::uint64_t v = 0;
    for (std::size_t i = from; i < from + 10; ++i) {
      if (n[i] < '0' || n[i] > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(n[i] - '0');
    }
    return v;
  };
  auto boot = number(0);
  auto segment = number(11);
  if (!boot || !segment) return std::nullopt;
  return std::pair{*boot, *segment};
}

namespace {

std::expected<std::vector<Entry>, std::string> list_entries(qnl_platform::Files& files, const std::string& dir) {
  std::vector<std::string> names;
  if (auto rc = files.list_folder(dir, &names); rc != 0) return std::unexpected(io_error_text(rc));
  std::vector<Entry> out;
  for (const auto& name : names) {
    std::string path = qnl_platform::winpath::join(dir, name);
    qnl_platform::FileFacts facts;
    if (files.file_facts(path, &facts) != 0) continue;  // the type cannot be told: skipped
    if (facts.directory) continue;
    if (auto nums = parse_wbcl_file_name(name)) out.push_back({nums->first, nums->second, std::move(path)});
  }
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    return std::pair(a.boot, a.segment) < std::pair(b.boot, b.segment);
  });
  return out;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> list_wbcl_files(qnl_platform::Files& files, const std::string& dir) {
  auto entries = list_entries(files, dir);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<std::string> out;
  for (auto& e : *entries) out.push_back(std::move(e.path));
  return out;
}

std::expected<std::vector<std::string>, std::string> resolve_wbcl_files(qnl_platform::Files& files,
                                                                        const std::string& dir,
                                                                        const BootSelector& selector,
                                                                        const BootScope& scope) {
  if (const auto* custom = std::get_if<BootSelector::CustomFiles>(&selector)) return custom->paths;
  if (const auto* current = std::get_if<BootSelector::CurrentBoot>(&selector); current && !current->fallback_to_latest)
    return std::unexpected(std::string("Current WBCL not available via directory; use registry path"));
  auto entries = list_entries(files, dir);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<std::uint64_t> boots;
  for (const auto& e : *entries)
    if (boots.empty() || boots.back() != e.boot) boots.push_back(e.boot);
  std::uint64_t target = 0;
  if (std::holds_alternative<BootSelector::CurrentBoot>(selector) ||
      std::holds_alternative<BootSelector::LatestBoot>(selector)) {
    if (boots.empty()) return std::unexpected(std::string("No WBCL files found"));
    target = boots.back();
  } else if (const auto* rel = std::get_if<BootSelector::RelativeBoot>(&selector)) {
    if (rel->boots_ago >= boots.size())
      return std::unexpected("Relative offset " + std::to_string(rel->boots_ago) + " out of range (" +
                             std::to_string(boots.size()) + " boots available)");
    target = boots[boots.size() - 1 - rel->boots_ago];
  } else {
    target = std::get<BootSelector::SpecificBoot>(selector).sequence_number;
  }
  std::vector<Entry> kept;
  for (auto& e : *entries) {
    if (e.boot != target) continue;
    bool in_scope = std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, BootScope::SecureBootOnly>) return e.segment == 0;
          else if constexpr (std::is_same_v<S, BootScope::CompleteChain>) return true;
          else return e.segment <= s.last;
        },
        static_cast<const BootScope::Value&>(scope));
    if (in_scope) kept.push_back(std::move(e));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.segment < b.segment; });
  TLOG_INFO("qnl_wbcl::selection", "Resolved WBCL files", log::field("boot", debug_text(selector)),
            log::field("scope", debug_text(scope)), log::field("target_seq", target),
            log::field("file_count", kept.size()));
  std::vector<std::string> out;
  for (auto& e : kept) out.push_back(std::move(e.path));
  return out;
}

}  // namespace qnl_wbcl
