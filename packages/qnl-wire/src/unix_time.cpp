// UTC instants as Unix seconds.

#include "qnl_wire/unix_time.hpp"

#include <limits>
#include <string>

#include "qnl_wire/error.hpp"

namespace qnl_wire {

std::int64_t min_timestamp_seconds() {
  static const std::int64_t v = from_civil(-262143, 1, 1, 0, 0, 0, 0).seconds;
  return v;
}

std::int64_t max_timestamp_seconds() {
  static const std::int64_t v = from_civil(262142, 12, 31, 23, 59, 59, 0).seconds;
  return v;
}

bool timestamp_in_range(const UtcTimestamp& t) {
  return t.seconds >= min_timestamp_seconds() && t.seconds <= max_timestamp_seconds();
}

std::optional<UtcTimestamp> add_seconds(const UtcTimestamp& t, std::int64_t seconds) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(t.seconds, seconds, &sum)) return std::nullopt;
  UtcTimestamp out{sum, t.nanos};
  if (!timestamp_in_range(out)) return std::nullopt;
  return out;
}

namespace {

class UnixSecondsVisitor final : public Visitor {
 public:
  explicit UnixSecondsVisitor(UtcTimestamp& out) : out_(out) {}
  std::string expecting() const override { return "a unix timestamp in seconds"; }
  Status visit_i64(std::int64_t v) override {
    if (v < min_timestamp_seconds() || v > max_timestamp_seconds()) return illegal(std::to_string(v));
    out_ = UtcTimestamp{v, 0};
    return {};
  }
  Status visit_u64(std::uint64_t v) override {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return illegal(std::to_string(v));
    return visit_i64(static_cast<std::int64_t>(v));
  }

 private:
  static Status illegal(const std::string& count) {
    return fail(custom_error("value is not a legal timestamp: " + count));
  }
  UtcTimestamp& out_;
};

}  // namespace

const TypeOps& UnixSecondsCodec::ops() {
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) {
                           UnixSecondsVisitor v(*static_cast<UtcTimestamp*>(out));
                           return d.deserialize_integer(v);
                         },
                         [](const TypeOps&, Emitter& e, const void* in) {
                           e.i64(static_cast<const UtcTimestamp*>(in)->seconds);
                         }};
  return o;
}

}  // namespace qnl_wire
