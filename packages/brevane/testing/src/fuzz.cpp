#include "brevane_testing/fuzz.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "brevane/types.hpp"

namespace brevane_testing {

namespace {

template <class T>
void round_trip(std::string_view text) {
  auto first = qnl_wire::from_json<T>(text);
  if (!first) return;
  const std::string written = qnl_wire::to_json(*first);
  auto second = qnl_wire::from_json<T>(written);
  if (!second || !(*second == *first)) {
    std::fprintf(stderr, "record does not read back after writing: %s\n", written.c_str());
    std::abort();
  }
}

}  // namespace

int fuzz_acme_answers(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<brevane::Directory>(text);
  round_trip<brevane::OrderState>(text);
  round_trip<brevane::AuthorizationState>(text);
  round_trip<brevane::Challenge>(text);
  round_trip<brevane::Problem>(text);
  return 0;
}

}  // namespace brevane_testing
