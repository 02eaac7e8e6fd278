// tarnu-hostq [--twice] '<query>': runs one host query through the posture provider and prints the
// answer (source, cached, collected_at and the data in its evidence JSON form) or the error text
// (exit 1). --twice asks the same provider twice, to show the answer cache. The query form is
// described in query_json.hpp.
//
// tarnu-hostq --snapshot [--json] [--verbose]: collects one posture snapshot and prints it on
// standard error as `tarnu posture` does: the summary (its firewall flag completed from the host)
// or, with --verbose, the whole posture; as text, or as JSON with --json. A failed collection
// prints its error and exits 1.
//
// The machine comes from TARNU_HOST_FIXTURE (a recorded machine; a fixture that does not load is
// refused at start, exit 2) or is the Linux host. Log events go to standard error, filtered by
// TARNU_LOG.

#include <iostream>
#include <string>

#include "../common/tool_logging.hpp"
#include "authenticator/posture/query.hpp"
#include "authenticator/posture/report.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture/provider.hpp"
#include "qnl_runtime/runtime.hpp"
#include "query_json.hpp"

namespace {

int print_snapshot(bool json, bool verbose) {
  auto log_writer = tool_support::log_to_stderr("tarnu-hostq");
  qnl_runtime::Runtime rt(2);
  auto posture = rt.block_on(authenticator::collect_posture_snapshot());
  if (!posture) {
    std::cerr << "failed to collect device posture: " << posture.error().message() << "\n";
    return 1;
  }
  rt.block_on(authenticator::print_posture_report(*posture, {.json = json, .full = verbose}));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool twice = false, snapshot = false, json = false, verbose = false;
  std::string text;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--twice") {
      twice = true;
    } else if (arg == "--snapshot") {
      snapshot = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--verbose") {
      verbose = true;
    } else {
      text = arg;
    }
  }
  if (snapshot) {
    auto machine = qnl_platform::machine_from_environment();
    if (!machine) {
      std::cerr << machine.error() << "\n";
      return 2;
    }
    return print_snapshot(json, verbose);
  }
  if (text.empty()) {
    std::cerr << "usage: tarnu-hostq [--twice] '<query as JSON>'   e.g. '{\"Hardware\":\"Tpm\"}'\n";
    return 2;
  }
  auto query = hostq::parse_query(text);
  if (!query) {
    std::cerr << "invalid query: " << query.error().text() << "\n";
    return 2;
  }
  auto machine = qnl_platform::machine_from_environment();
  if (!machine) {
    std::cerr << machine.error() << "\n";
    return 2;
  }
  auto log_writer = tool_support::log_to_stderr("tarnu-hostq");
  qnl_runtime::Runtime rt(2);
  auto provider = qnl_posture::PostureProvider::create();
  int rc = 0;
  for (int run = 0; run < (twice ? 2 : 1); ++run) {
    auto outcome = rt.block_on(provider->query(*query));
    if (outcome) {
      std::cout << hostq::answer_json(*outcome) << "\n";
    } else {
      std::cout << outcome.error().message() << "\n";
      rc = 1;
    }
  }
  return rc;
}
