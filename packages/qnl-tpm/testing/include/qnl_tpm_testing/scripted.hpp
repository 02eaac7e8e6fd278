#pragma once
// A TPM context handle whose worker answers from a script instead of a TPM: the services' tests
// answer with other response kinds, failures and short answers, and see every request sent.
//
//   auto tpm = qnl_tpm_testing::scripted_context([&](qnl_tpm::TpmWorkerCommand& c) -> qnl_tpm::TpmReply {
//     sent.push_back(qnl_tpm::name(c));
//     return qnl_tpm::resp::Flushed{};
//   });

#include <tss2/tss2_esys.h>

#include <functional>
#include <string>
#include <string_view>

#include "qnl_tpm/worker.hpp"

namespace qnl_tpm_testing {

// Runs on the worker thread, one command at a time.
using Script = std::function<qnl_tpm::TpmReply(qnl_tpm::TpmWorkerCommand&)>;
qnl_tpm::TpmContextHandle scripted_context(Script script);

}  // namespace qnl_tpm_testing

namespace qnl_tpm_testing {

// A context over the TPM of `tcti` whose worker calls `after` with each command's name and its
// ESAPI context once the command is answered (on the worker thread).
using Observer = std::function<void(std::string_view command, ESYS_CONTEXT* context)>;
qnl_tpm::TpmContextHandle observed_context(const std::string& tcti, Observer after);
// Transient objects loaded in the TPM (the whole TPM when there is no resource manager).
std::size_t transient_objects(ESYS_CONTEXT* context);

}  // namespace qnl_tpm_testing
