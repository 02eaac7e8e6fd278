// CBOR writer of declared values: every container is collected first so that its head carries
// the exact number of entries written.
#include <cstring>

#include "qnl_wire/de.hpp"

namespace qnl_wire {

void cbor_head(std::vector<std::uint8_t>& out, std::uint8_t major, std::uint64_t n) {
  const std::uint8_t m = static_cast<std::uint8_t>(major << 5);
  if (n < 24) {
    out.push_back(static_cast<std::uint8_t>(m | n));
    return;
  }
  int bytes;
  if (n <= 0xFF) {
    out.push_back(m | 24);
    bytes = 1;
  } else if (n <= 0xFFFF) {
    out.push_back(m | 25);
    bytes = 2;
  } else if (n <= 0xFFFFFFFFull) {
    out.push_back(m | 26);
    bytes = 4;
  } else {
    out.push_back(m | 27);
    bytes = 8;
  }
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

namespace {

class CborEmitter final : public Emitter {
 public:
  explicit CborEmitter(std::vector<std::uint8_t>& out) : out_(out) {}
  void null() override { item().push_back(0xF6); }
  void boolean(bool v) override { item().push_back(v ? 0xF5 : 0xF4); }
  void u64(std::uint64_t v) override { cbor_head(item(), 0, v); }
  void i64(std::int64_t v) override {
    if (v >= 0) {
      cbor_head(item(), 0, static_cast<std::uint64_t>(v));
    } else {
      cbor_head(item(), 1, static_cast<std::uint64_t>(-1 - v));
    }
  }
  void f64(double v) override {
    auto& b = item();
    b.push_back(0xFB);
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  void string(std::string_view v) override {
    auto& b = item();
    cbor_head(b, 3, v.size());
    b.insert(b.end(), v.begin(), v.end());
  }
  void begin_object() override {
    item();
    frames_.push_back(Frame{true, 0, {}});
  }
  void key(std::string_view k) override {
    Frame& f = frames_.back();
    ++f.count;
    cbor_head(f.bytes, 3, k.size());
    f.bytes.insert(f.bytes.end(), k.begin(), k.end());
  }
  void end_object() override { close(5); }
  void begin_array() override {
    item();
    frames_.push_back(Frame{false, 0, {}});
  }
  void end_array() override { close(4); }
  void untagged_unit() override { item().push_back(0x80); }

 private:
  struct Frame {
    bool map;
    std::uint64_t count;
    std::vector<std::uint8_t> bytes;
  };
  // The buffer the next item goes to (an array counts its elements here).
  std::vector<std::uint8_t>& item() {
    if (frames_.empty()) return out_;
    Frame& f = frames_.back();
    if (!f.map) ++f.count;
    return f.bytes;
  }
  void close(std::uint8_t major) {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    auto& dst = frames_.empty() ? out_ : frames_.back().bytes;
    cbor_head(dst, major, f.count);
    dst.insert(dst.end(), f.bytes.begin(), f.bytes.end());
  }
  std::vector<std::uint8_t>& out_;
  std::vector<Frame> frames_;
};

}  // namespace

void write_cbor(std::vector<std::uint8_t>& out, const TypeOps& ops, const void* in) {
  CborEmitter e(out);
  ops.serialize(e, in);
}

}  // namespace qnl_wire
