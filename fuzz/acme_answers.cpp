// The ACME answer readers (directory, order, authorization, challenge, problem document): reading
// never crashes, and what reads writes and reads back equal.
#include <cstddef>
#include <cstdint>

#include "brevane_testing/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return brevane_testing::fuzz_acme_answers(data, size);
}
