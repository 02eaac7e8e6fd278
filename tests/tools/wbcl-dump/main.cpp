// wbcl-dump LOG...       the records of boot log files, read one after another
// wbcl-dump --current-boot   the running boot's log of the machine (TARNU_HOST_FIXTURE, or Linux)
//
// One line per record: "SPECID <alg>:<size>...", or "EVENT pcr=<n> type=<name> <alg>=<hex>...
// [var=<GUID>:<name> data=<hex>]"; then the replayed SHA-256 PCRs ("PCR sha256 <n> <hex>", every
// PCR that an event extended). An error item is printed ("ERROR <message>") and the exit code is 1.
// Log events go to standard error (TARNU_LOG).

#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "../common/tool_logging.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_wbcl/replay.hpp"
#include "qnl_wbcl/streaming.hpp"

using namespace qnl_wbcl;

namespace {

std::string hex(const std::vector<std::uint8_t>& b) {
  std::string out;
  char buf[4];
  for (auto c : b) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// Passes the records through, printing each, and notes the PCRs that events extend.
class Printer final : public RecordSource {
 public:
  explicit Printer(RecordSource& inner) : inner_(inner) {}
  std::set<std::uint32_t> touched;
  bool failed = false;
  std::optional<WbclItem> next() override {
    auto item = inner_.next();
    if (!item) return item;
    if (!*item) {
      std::cout << "ERROR " << item->error().message() << "\n";
      failed = true;
      return item;
    }
    if (const auto* spec = std::get_if<SpecIdInfo>(&**item)) {
      std::cout << "SPECID";
      for (auto [id, size] : spec->digest_sizes) {
        auto alg = qnl_tcg::digest_algorithm_from_tcg(id);
        std::cout << " " << (alg ? std::string(foundation::to_string(*alg)) : "0x" + std::to_string(id)) << ":" << size;
      }
      std::cout << "\n";
      return item;
    }
    const auto& e = std::get<WbclEvent>(**item);
    std::cout << "EVENT pcr=" << e.pcr_index << " type=" << e.event_type.name();
    for (const auto& d : e.digests) std::cout << " " << foundation::to_string(d.algorithm) << "=" << hex(d.digest);
    if (const auto* v = std::get_if<WbclEventData::EfiVariable>(&e.event_data.value))
      std::cout << " var=" << v->variable.guid_string() << ":" << v->variable.name_string()
                << " data=" << hex(v->variable.data);
    std::cout << "\n";
    if (e.event_type.raw != qnl_tcg::kEvNoAction) touched.insert(e.pcr_index);
    return item;
  }

 private:
  RecordSource& inner_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << "usage: wbcl-dump LOG... | wbcl-dump --current-boot\n";
    return 2;
  }
  auto machine = qnl_platform::machine_from_environment();
  if (!machine) {
    std::cerr << machine.error() << "\n";
    return 2;
  }
  // Log events go to standard error, filtered by TARNU_LOG.
  auto log_writer = tool_support::log_to_stderr("wbcl-dump");
  std::unique_ptr<RecordSource> stream;
  if (args[0] == "--current-boot") {
    auto dir = measured_boot_logs_dir((*machine)->system());
    if (!dir) {
      std::cout << "ERROR " << dir.error() << "\n";
      return 1;
    }
    auto s = stream_current_boot_wbcl(**machine, *dir);
    if (!s) {
      std::cout << "ERROR " << s.error() << "\n";
      return 1;
    }
    stream = std::move(*s);
  } else {
    stream = stream_wbcl_files((*machine)->files(), args);
  }
  Printer printer(*stream);
  auto pcrs = replay_pcrs(printer, DigestAlgorithm::Sha256);
  while (!printer.failed && printer.next()) {
  }  // the rest of the records after a failed replay
  if (printer.failed) return 1;
  if (!pcrs) {
    std::cout << "REPLAY " << pcrs.error() << "\n";
    return 0;
  }
  for (auto i : printer.touched)
    if (i < pcrs->size()) std::cout << "PCR sha256 " << i << " " << hex((*pcrs)[i]) << "\n";
  return 0;
}
