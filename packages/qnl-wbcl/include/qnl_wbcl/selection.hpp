#pragma once
// Which boot log files to read: the MeasuredBoot folder of the Windows directory, the boot log
// file names ("0000000057-0000000001.log": boot 57, segment 1), and the choice of one boot and
// of its segments, in segment order.
//
//   auto dir = measured_boot_logs_dir(machine.system());      // C:\Windows\Logs\MeasuredBoot
//   auto files = resolve_wbcl_files(machine.files(), *dir, BootSelector::LatestBoot{},
//                                   BootScope::CompleteChain{});
//
// Listing goes through the machine's files (blocking: run it on the blocking pool).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qnl_platform/machine.hpp"

namespace qnl_wbcl {

struct BootSelectorVariants {
  struct CurrentBoot {
    bool fallback_to_latest = false;
  };
  struct LatestBoot {};
  struct RelativeBoot {
    std::uint32_t boots_ago = 0;
  };
  struct SpecificBoot {
    std::uint64_t sequence_number = 0;
  };
  struct CustomFiles {
    std::vector<std::string> paths;
  };
  using Value = std::variant<CurrentBoot, LatestBoot, RelativeBoot, SpecificBoot, CustomFiles>;
};
struct BootSelector : BootSelectorVariants, BootSelectorVariants::Value {
  using Value::Value;
};

struct BootScopeVariants {
  struct SecureBootOnly {};
  struct CompleteChain {};
  struct UpToSubsequence {
    std::uint64_t last = 0;
  };
  using Value = std::variant<SecureBootOnly, CompleteChain, UpToSubsequence>;
};
struct BootScope : BootScopeVariants, BootScopeVariants::Value {
  using Value::Value;
};

// "CurrentBoot { fallback_to_latest: true }", "RelativeBoot { boots_ago: 1 }",
// "CustomFiles { paths: [\"a\", \"b\"] }", "UpToSubsequence(2)".
std::string debug_text(const BootSelector& s);
std::string debug_text(const BootScope& s);

// <Windows directory>\Logs\MeasuredBoot, or "Failed to get Windows directory".
std::expected<std::string, std::string> measured_boot_logs_dir(qnl_platform::SystemFacts& system);

// (boot sequence number, segment number) of a boot log file name.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_wbcl_file_name(std::string_view name);

// The boot log files of the folder, sorted by (boot, segment); errors are the folder's I/O error.
std::expected<std::vector<std::string>, std::string> list_wbcl_files(qnl_platform::Files& files, const std::string& dir);

// The files of the chosen boot and scope in segment order (possibly none). Logs "Resolved WBCL
// files" (INFO, qnl_wbcl::selection).
std::expected<std::vector<std::string>, std::string> resolve_wbcl_files(qnl_platform::Files& files,
                                                                        const std::string& dir,
                                                                        const BootSelector& selector,
                                                                        const BootScope& scope);

}  // namespace qnl_wbcl
