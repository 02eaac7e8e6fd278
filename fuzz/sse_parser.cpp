// Server-sent event parsing of an answer's body: whatever the bytes, the parser neither crashes
// nor holds more than its bound, and a body that parses cleanly gives the same events however it
// is cut into chunks. The first byte picks the cut points; the rest is the body.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "qv_ai_c2/sse.hpp"

namespace {

constexpr std::size_t kSmallBound = 64;

// Events of the body fed in pieces of `step` bytes (the whole body when step is 0); nothing when
// any piece is refused.
std::optional<std::vector<qv_ai_c2::SseEvent>> parse(std::string_view body, std::size_t step) {
  qv_ai_c2::SseParser parser;
  std::vector<qv_ai_c2::SseEvent> out;
  if (step == 0) step = body.size() + 1;
  for (std::size_t at = 0; at < body.size(); at += step) {
    auto events = parser.feed(body.substr(at, step));
    if (!events) return std::nullopt;
    out.insert(out.end(), events->begin(), events->end());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 7;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The pending line and the event's data each stay within a small bound (with at most 3 bytes of
  // a cut-off character beside them), and once broken the parser stays broken.
  qv_ai_c2::SseParser bounded(kSmallBound);
  for (std::size_t at = 0; at < body.size(); at += step) {
    (void)bounded.feed(body.substr(at, step));
    if (bounded.buffered() > 2 * kSmallBound + 3) std::abort();
    if (bounded.broken() && bounded.feed("data: x\n\n")) std::abort();
  }

  // A body read whole without refusal reads the same cut into pieces (a carried UTF-8 tail
  // included).
  auto whole = parse(body, 0);
  if (!whole) return 0;
  auto pieces = parse(body, step);
  if (!pieces || *pieces != *whole) std::abort();
  return 0;
}
