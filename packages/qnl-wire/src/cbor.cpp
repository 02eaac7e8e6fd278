// CBOR writer of declared values and the encoder's primitives. Every append goes through
// `cbor_reserve`, so a buffer that cannot grow is an error value, never an abort. Containers of
// declared values are collected first so that their heads carry the exact number of entries.
#include "qnl_wire/cbor.hpp"

#include <array>
#include <cstring>
#include <deque>
#include <limits>
#include <new>
#include <stdexcept>

#include "qnl_error/error.hpp"
#include "qnl_wire/error.hpp"

namespace qnl_wire {

// ---------------------------------------------------------------- errors

std::string CborGrowthError::text() const {
  if (kind == Kind::CapacityOverflow) return "CapacityOverflow";
  return "AllocError { size: " + std::to_string(size) + ", align: " + std::to_string(align) + " }";
}

std::string CborWriteError::text() const { return "Write(" + growth.text() + ")"; }

std::string CborEncodeError::text() const {
  if (kind == Kind::Core) return "Core(" + core.text() + ")";
  return "Custom(" + qnl_error::debug_quoted(message) + ")";
}

// ---------------------------------------------------------------- buffer

CborStatus cbor_reserve(std::vector<std::uint8_t>& out, std::size_t more) {
  const std::size_t len = out.size();
  const std::size_t cap = out.capacity();
  if (cap - len >= more) return {};
  if (more > std::numeric_limits<std::size_t>::max() - len || len + more > out.max_size()) {
    return std::unexpected(CborEncodeError::write({CborGrowthError::Kind::CapacityOverflow, 0, 1}));
  }
  std::size_t want = len + more;
  std::size_t doubled = cap > out.max_size() / 2 ? out.max_size() : cap * 2;
  std::size_t next = std::max({doubled, want, std::size_t{8}});
  try {
    out.reserve(next);
  } catch (const std::bad_alloc&) {
    return std::unexpected(CborEncodeError::write({CborGrowthError::Kind::AllocError, next, 1}));
  } catch (const std::length_error&) {
    return std::unexpected(CborEncodeError::write({CborGrowthError::Kind::CapacityOverflow, 0, 1}));
  }
  return {};
}

namespace {

CborStatus append(std::vector<std::uint8_t>& out, const std::uint8_t* p, std::size_t n) {
  if (auto s = cbor_reserve(out, n); !s) return s;
  out.insert(out.end(), p, p + n);
  return {};
}

CborStatus append(std::vector<std::uint8_t>& out, std::string_view s) {
  return append(out, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Head bytes in the shortest form; returns the number of bytes used in `h`.
std::size_t head_bytes(std::array<std::uint8_t, 9>& h, std::uint8_t major, std::uint64_t n) {
  const std::uint8_t m = static_cast<std::uint8_t>(major << 5);
  if (n < 24) {
    h[0] = static_cast<std::uint8_t>(m | n);
    return 1;
  }
  int bytes;
  if (n <= 0xFF) {
    h[0] = m | 24;
    bytes = 1;
  } else if (n <= 0xFFFF) {
    h[0] = m | 25;
    bytes = 2;
  } else if (n <= 0xFFFFFFFFull) {
    h[0] = m | 26;
    bytes = 4;
  } else {
    h[0] = m | 27;
    bytes = 8;
  }
  for (int i = 0; i < bytes; ++i) h[1 + i] = static_cast<std::uint8_t>(n >> (8 * (bytes - 1 - i)));
  return 1 + static_cast<std::size_t>(bytes);
}

CborStatus put_head(std::vector<std::uint8_t>& out, std::uint8_t major, std::uint64_t n) {
  std::array<std::uint8_t, 9> h;
  return append(out, h.data(), head_bytes(h, major, n));
}

}  // namespace

void cbor_head(std::vector<std::uint8_t>& out, std::uint8_t major, std::uint64_t n) {
  std::array<std::uint8_t, 9> h;
  std::size_t k = head_bytes(h, major, n);
  out.insert(out.end(), h.data(), h.data() + k);
}

// ---------------------------------------------------------------- primitives

CborStatus cbor_write_header(std::vector<std::uint8_t>& out, std::uint8_t major, std::uint32_t n) {
  return put_head(out, major, n);
}
CborStatus cbor_write_header_u16(std::vector<std::uint8_t>& out, std::uint8_t major, std::uint16_t n) {
  return put_head(out, major, n);
}
CborStatus cbor_write_header_u64(std::vector<std::uint8_t>& out, std::uint8_t major, std::uint64_t n) {
  return put_head(out, major, n);
}
CborStatus cbor_write_u64(std::vector<std::uint8_t>& out, std::uint64_t v) { return put_head(out, 0, v); }
CborStatus cbor_write_i64(std::vector<std::uint8_t>& out, std::int64_t v) {
  if (v >= 0) return put_head(out, 0, static_cast<std::uint64_t>(v));
  return put_head(out, 1, ~static_cast<std::uint64_t>(v));
}
CborStatus cbor_write_text(std::vector<std::uint8_t>& out, std::string_view text) {
  if (auto s = put_head(out, 3, text.size()); !s) return s;
  return append(out, text);
}
CborStatus cbor_write_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  if (auto s = put_head(out, 2, bytes.size()); !s) return s;
  return append(out, bytes.data(), bytes.size());
}
CborStatus cbor_write_bool(std::vector<std::uint8_t>& out, bool v) {
  const std::uint8_t b = v ? 0xF5 : 0xF4;
  return append(out, &b, 1);
}
CborStatus cbor_write_null(std::vector<std::uint8_t>& out) {
  const std::uint8_t b = 0xF6;
  return append(out, &b, 1);
}
CborStatus cbor_write_f64(std::vector<std::uint8_t>& out, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  std::array<std::uint8_t, 9> b{0xFB};
  for (int i = 0; i < 8; ++i) b[1 + i] = static_cast<std::uint8_t>(bits >> (8 * (7 - i)));
  return append(out, b.data(), b.size());
}
CborStatus cbor_write_array_header(std::vector<std::uint8_t>& out, std::uint64_t count) {
  return put_head(out, 4, count);
}
CborStatus cbor_write_map_header(std::vector<std::uint8_t>& out, std::uint64_t count) {
  return put_head(out, 5, count);
}
CborStatus cbor_write_uuid(std::vector<std::uint8_t>& out, const Uuid& u) { return cbor_write_bytes(out, u.bytes); }
CborStatus cbor_write_digest32(std::vector<std::uint8_t>& out, std::span<const std::uint8_t, 32> d) {
  return cbor_write_bytes(out, d);
}

CborStatus cbor_write_text_entry(std::vector<std::uint8_t>& out, std::string_view key, std::string_view v) {
  if (auto s = cbor_write_text(out, key); !s) return s;
  return cbor_write_text(out, v);
}
CborStatus cbor_write_opt_text_entry(std::vector<std::uint8_t>& out, std::string_view key,
                                     const std::optional<std::string>& v) {
  if (auto s = cbor_write_text(out, key); !s) return s;
  return v ? cbor_write_text(out, *v) : cbor_write_null(out);
}
CborStatus cbor_write_bool_entry(std::vector<std::uint8_t>& out, std::string_view key, bool v) {
  if (auto s = cbor_write_text(out, key); !s) return s;
  return cbor_write_bool(out, v);
}
CborStatus cbor_write_u32_entry(std::vector<std::uint8_t>& out, std::string_view key, std::uint32_t v) {
  if (auto s = cbor_write_text(out, key); !s) return s;
  return cbor_write_u64(out, v);
}
CborStatus cbor_write_u64_entry(std::vector<std::uint8_t>& out, std::string_view key, std::uint64_t v) {
  if (auto s = cbor_write_text(out, key); !s) return s;
  return cbor_write_u64(out, v);
}
CborStatus cbor_write_type_entry(std::vector<std::uint8_t>& out, std::string_view v) {
  return cbor_write_text_entry(out, "type", v);
}
CborStatus cbor_write_collected_at_entry(std::vector<std::uint8_t>& out, UtcTimestamp t) {
  if (auto s = cbor_write_text(out, "collected_at"); !s) return s;
  return cbor_collect_text(out, [&](const CborTextSink& sink) {
    sink(format_rfc3339(t));
    return std::string();
  });
}

CborStatus cbor_collect_text(std::vector<std::uint8_t>& out,
                             const std::function<std::string(const CborTextSink&)>& render) {
  constexpr std::size_t kStage = 255;
  std::array<char, kStage> stage;
  std::size_t staged = 0;
  bool streaming = false;
  CborStatus status;
  auto flush = [&]() {
    if (staged == 0 || !status) return;
    status = cbor_write_text(out, std::string_view(stage.data(), staged));
    staged = 0;
  };
  auto stage_piece = [&](std::string_view piece) {
    std::memcpy(stage.data() + staged, piece.data(), piece.size());
    staged += piece.size();
  };
  std::string failure = render([&](std::string_view piece) {
    if (!status) return;
    if (!streaming) {
      if (staged + piece.size() <= kStage) {
        stage_piece(piece);
        return;
      }
      streaming = true;
      const std::uint8_t start = 0x7F;
      status = append(out, &start, 1);
      if (!status) return;
    }
    if (piece.size() < 256) {
      if (staged + piece.size() > kStage) flush();
      if (!status) return;
      if (staged + piece.size() <= kStage) {
        stage_piece(piece);
        return;
      }
      // A piece of exactly 255 bytes after a flush fits; longer pieces are handled below.
    }
    flush();
    if (status) status = cbor_write_text(out, piece);
  });
  if (!status) return status;
  if (!failure.empty()) return std::unexpected(CborEncodeError::custom(std::move(failure)));
  if (!streaming) return cbor_write_text(out, std::string_view(stage.data(), staged));
  flush();
  if (!status) return status;
  const std::uint8_t brk = 0xFF;
  return append(out, &brk, 1);
}

// ---------------------------------------------------------------- declared values

namespace {

class CborEmitter final : public Emitter {
 public:
  explicit CborEmitter(std::vector<std::uint8_t>& out) : out_(out) {}
  void null() override { check(cbor_write_null(item())); }
  void boolean(bool v) override { check(cbor_write_bool(item(), v)); }
  void u64(std::uint64_t v) override { check(cbor_write_u64(item(), v)); }
  void i64(std::int64_t v) override { check(cbor_write_i64(item(), v)); }
  void f64(double v) override { check(cbor_write_f64(item(), v)); }
  void string(std::string_view v) override { check(cbor_write_text(item(), v)); }
  void bytes(std::span<const std::uint8_t> raw, BytesText) override { check(cbor_write_bytes(item(), raw)); }
  void flags(std::uint64_t bits, std::string_view) override { check(cbor_write_u64(item(), bits)); }
  void rendered_text(const std::function<std::string(const TextSink&)>& render) override {
    auto s = cbor_collect_text(item(), [&](const CborTextSink& sink) { return render(sink); });
    if (!s && s.error().kind == CborEncodeError::Kind::Custom) {
      fail(s.error().message);
      return;
    }
    check(std::move(s));
  }
  void begin_object() override { open(true); }
  void begin_array() override { open(false); }
  // A known count: the head goes out at once and the entries follow straight after it.
  void begin_object_of(std::size_t count) override {
    auto& dst = item();
    check(cbor_write_map_header(dst, count));
    frames_.push_back(Frame{true, true, 0, {}, &dst});
  }
  void begin_array_of(std::size_t count) override {
    auto& dst = item();
    check(cbor_write_array_header(dst, count));
    frames_.push_back(Frame{false, true, 0, {}, &dst});
  }
  void key(std::string_view k) override {
    Frame& f = frames_.back();
    ++f.count;
    check(cbor_write_text(*f.target, k));
  }
  void end_object() override { close(5); }
  void end_array() override { close(4); }
  void untagged_unit() override { check(cbor_write_array_header(item(), 0)); }

  CborStatus status;

 private:
  struct Frame {
    bool map;
    bool known;  // head already written; entries go to the enclosing buffer
    std::uint64_t count;
    std::vector<std::uint8_t> bytes;  // entries of a container whose count is not known yet
    std::vector<std::uint8_t>* target;
  };
  void check(CborStatus s) {
    if (!s && status) status = std::move(s);
  }
  void open(bool map) {
    item();
    frames_.push_back(Frame{map, false, 0, {}, nullptr});
    frames_.back().target = &frames_.back().bytes;
  }
  // The buffer the next item goes to (an array counts its elements here).
  std::vector<std::uint8_t>& item() {
    if (frames_.empty()) return out_;
    Frame& f = frames_.back();
    if (!f.map) ++f.count;
    return *f.target;
  }
  void close(std::uint8_t major) {
    if (frames_.back().known) {
      frames_.pop_back();
      return;
    }
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    auto& dst = frames_.empty() ? out_ : *frames_.back().target;
    check(put_head(dst, major, f.count));
    check(append(dst, f.bytes.data(), f.bytes.size()));
  }
  std::vector<std::uint8_t>& out_;
  std::deque<Frame> frames_;  // stable addresses: `target` may point into an enclosing frame
};

}  // namespace

void write_cbor(std::vector<std::uint8_t>& out, const TypeOps& ops, const void* in) {
  CborEmitter e(out);
  ops.serialize(e, in);
}

CborStatus write_cbor_checked(std::vector<std::uint8_t>& out, const TypeOps& ops, const void* in) {
  CborEmitter e(out);
  ops.serialize(e, in);
  if (!e.status) return e.status;
  if (e.failure()) return std::unexpected(CborEncodeError::custom(*e.failure()));
  return {};
}

}  // namespace qnl_wire
