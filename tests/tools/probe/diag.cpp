// diag: diagnostic forms printed to standard output, for checks against outside oracles.
//   diag text TEXT                 the one-line form of a text
//   diag acme-ip ADDRESS           the form of an ACME identifier of that IP address
//   diag error MESSAGE [CAUSE...]  the one-line form of a general error, outermost first

#include <cstdio>

#include "brevane/types.hpp"
#include "probe.hpp"
#include "qnl_error/diag_writer.hpp"
#include "qnl_net/ip_wire.hpp"

namespace {

qnl_error::Result<void> diag(const probe::Options& options) {
  const auto& args = options.positional();
  if (args.size() < 2) return std::unexpected(qnl_error::Error("usage: diag text|acme-ip|error VALUE..."));
  std::string out;
  if (args[0] == "text" && args.size() == 2) {
    out = qnl_error::diagnostic(args[1]);
  } else if (args[0] == "acme-ip" && args.size() == 2) {
    auto address = qnl_net::parse_ip_text(args[1]);
    if (!address) return std::unexpected(qnl_error::Error(address.error()));
    out = qnl_error::diagnostic(brevane::Identifier::ip(*address));
  } else if (args[0] == "error") {
    // Built from the innermost cause outwards.
    qnl_error::Error e(args.back());
    for (std::size_t i = args.size() - 1; i-- > 1;) e = std::move(e).context(args[i]);
    out = qnl_error::diagnostic(e);
  } else {
    return std::unexpected(qnl_error::Error("usage: diag text|acme-ip|error VALUE..."));
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
  return {};
}

const probe::Registration kDiag{"diag", "text TEXT | acme-ip ADDRESS | error MESSAGE [CAUSE...]", &diag};

}  // namespace
