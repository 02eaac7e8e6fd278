#pragma once
// The fuzz entry point of the ACME answer readers: the bytes are read as each record the client
// reads from a server (directory, order, authorization, challenge, problem document). Reading
// must never crash, and whatever reads must write and read back to an equal record; a record
// that does not aborts the process, which the fuzzer reports. Seeds: tests/data/answers.
//
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
//     return brevane_testing::fuzz_acme_answers(d, n);
//   }

#include <cstddef>
#include <cstdint>

namespace brevane_testing {

int fuzz_acme_answers(const std::uint8_t* data, std::size_t size);

}  // namespace brevane_testing
