#include "authenticator/http/exec_policy.hpp"

namespace authenticator {

qnl_runtime::Task<ExecSignalsPolicy> load_exec_signals_policy(std::filesystem::path packs_db_path) {
  (void)packs_db_path;
  co_return ExecSignalsPolicy{};
}

}  // namespace authenticator
