// pack-scan --pack MANIFEST... [--product NAME] [--parallel N]
//
// Stores the given pack manifests (in order) in a pack store in a fresh private folder, loads and
// compiles the active packs, builds the execution policy from them for the
// filesystem pass and the light policy for the process pass and runs one
// pack scan of this host through the posture provider's process listing. Prints the scan result
// as JSON. The product name ("tarnu" by default) marks the sessions a process of that name
// started. Log events go to stderr (TARNU_LOG, default "qv_ai_posture=debug").
#include <stdlib.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "../common/tool_logging.hpp"
#include "qnl_pack_store/pack_store.hpp"
#include "qnl_platform/paths.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/record.hpp"
#include "qv_ai_core/exec_policy.hpp"
#include "qv_ai_posture/pack_scanner.hpp"

namespace {

int usage(const std::string& why) {
  std::cerr << "pack-scan: " << why << "\nusage: pack-scan --pack MANIFEST... [--product NAME] [--parallel N]\n";
  return 2;
}

struct Options {
  std::vector<std::string> packs;
  std::string product = "tarnu";
  std::size_t parallel = qv_ai_posture::default_scan_parallelism();
};

qnl_runtime::Task<int> run(Options options, std::filesystem::path store_path) {
  auto store = co_await qnl_pack_store::open_pack_store(store_path);
  if (!store) {
    std::cerr << "pack-scan: " << store.error().report() << "\n";
    co_return 1;
  }
  for (std::size_t i = 0; i < options.packs.size(); ++i) {
    std::ifstream in(options.packs[i], std::ios::binary);
    if (!in) {
      std::cerr << "pack-scan: cannot read " << options.packs[i] << "\n";
      co_return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string id = "pack-" + std::to_string(i + 1);
    std::string bundle = text.str();
    auto stored = co_await (*store)->store_pack(id, bundle, "1", "pack-scan");
    if (!stored) {
      std::cerr << "pack-scan: " << options.packs[i] << ": " << stored.error().report() << "\n";
      co_return 1;
    }
  }
  auto pack = co_await (*store)->load_and_compile_packs();
  if (!pack) {
    std::cerr << "pack-scan: " << pack.error().report() << "\n";
    co_return 1;
  }
  auto rule_lists = pack->path_pattern_rule_lists;
  auto mcp_agents = pack->mcp_agents;
  auto process_policy = qv_ai_posture::process_pass_policy(*pack);
  auto policy = co_await qv_ai_core::ExecPolicy::from_pack_set(std::move(*pack));
  if (!policy) {
    std::cerr << "pack-scan: " << policy.error().report() << "\n";
    co_return 1;
  }
  auto backend = qv_ai_posture::PostureBackend::create();
  if (!backend) {
    std::cerr << "pack-scan: posture backend: " << backend.error().message() << "\n";
    co_return 1;
  }
  qv_ai_posture::PackScanner scanner(std::move(rule_lists), std::move(mcp_agents), *policy, process_policy, 0,
                                     options.product, options.parallel);
  std::shared_ptr<const qv_ai_posture::DetectionBackend> shared = *backend;
  qv_ai_posture::PackScanResult result = co_await scanner.scan(shared);
  std::cout << qnl_wire::to_json(result, qnl_wire::JsonWriter::Style::Pretty) << "\n";
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--pack" && value) {
      options.packs.emplace_back(value);
    } else if (arg == "--product" && value) {
      options.product = value;
    } else if (arg == "--parallel" && value) {
      options.parallel = std::strtoull(value, nullptr, 10);
    } else {
      return usage("unknown or incomplete argument " + arg);
    }
    ++i;
  }
  if (options.packs.empty()) return usage("no --pack given");
  ::setenv(proxy_utils::kLogFilterEnv, "qv_ai_posture=debug", 0);
  auto log_writer = tool_support::log_to_stderr("pack-scan");

  auto folder = qnl_platform::private_temp_dir("pack-scan");
  if (!folder) {
    std::cerr << "pack-scan: no private folder: " << folder.error().message() << "\n";
    return 1;
  }
  std::filesystem::path store = *folder / ("packs-" + std::to_string(::getpid()) + ".db");
  qnl_runtime::Runtime rt;
  int code = rt.block_on(run(std::move(options), store));
  std::error_code ec;
  std::filesystem::remove(store, ec);
  return code;
}
