#include "cli/posture_command.hpp"

#include <cstdio>
#include <string>

#include <authenticator/posture/query.hpp>
#include <authenticator/posture/report.hpp>

#include "cli/entry.hpp"
#include "term_style/style.hpp"

namespace cli {

qnl_runtime::Task<int> run_posture_command(PostureArgs args) {
  auto collecting = authenticator::collect_posture_snapshot();
  auto posture = co_await std::move(collecting);
  if (!posture) {
    const std::string line = term_style::cross_mark(term_style::color_enabled()) +
                             " Failed to query device posture: " + posture.error().message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    co_return print_error(posture.error());
  }
  const authenticator::PostureReportForm form{.json = args.format == OutputFormat::Json, .full = args.verbose};
  co_await authenticator::print_posture_report(*posture, form);
  co_return 0;
}

}  // namespace cli
