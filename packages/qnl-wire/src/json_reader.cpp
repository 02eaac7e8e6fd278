#include "qnl_wire/json_reader.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <tuple>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qnl_wire/codecs.hpp"

namespace qnl_wire {

namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kInvalidEscape = "invalid escape";

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True for the bytes at which string scanning must stop: '"', '\\' and control characters.
constexpr bool stops(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Index of the first byte at or after `i` where string scanning must stop (or `size`). The bytes
// passed over are or-ed into `seen`, so that a caller can tell an all-ASCII stretch (no bit 7).
std::size_t skip_plain(const char* data, std::size_t i, std::size_t size, std::uint64_t& seen) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  std::uint64_t acc = 0;
#if defined(__SSE2__)
  const __m128i quote16 = _mm_set1_epi8('"');
  const __m128i slash16 = _mm_set1_epi8('\\');
  const __m128i control16 = _mm_set1_epi8(0x1F);
  unsigned high = 0;
  while (i + 16 <= size) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote16), _mm_cmpeq_epi8(v, slash16)),
                                     _mm_cmpeq_epi8(_mm_max_epu8(v, control16), control16));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (mask) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(mask));
      high |= bits & ((1u << at) - 1u);
      if (high) seen |= highs;
      return i + at;
    }
    high |= bits;
    i += 16;
  }
  if (high) acc |= highs;
#endif
  while (i + 8 <= size) {
    std::uint64_t v;
    std::memcpy(&v, data + i, 8);
    std::uint64_t quote = v ^ (ones * '"');
    std::uint64_t slash = v ^ (ones * '\\');
    std::uint64_t hit = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((v - ones * 0x20) & ~v);
    if (hit & highs) break;
    acc |= v;
    i += 8;
  }
  while (i < size && !stops(static_cast<unsigned char>(data[i]))) acc |= static_cast<unsigned char>(data[i++]);
  seen |= acc;
  return i;
}

std::size_t skip_plain(const char* data, std::size_t i, std::size_t size) {
  std::uint64_t seen = 0;
  return skip_plain(data, i, size, seen);
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

}  // namespace

std::string Number::found() const {
  switch (kind) {
    case Kind::U64: return found_unsigned(u);
    case Kind::I64: return found_signed(i);
    case Kind::F64: return found_float(f);
  }
  return {};
}

JsonReader::Pos JsonReader::position_of(std::size_t i) const {
  Pos p{1, 0};
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < i; ++k) {
    if (data_[k] == '\n') {
      ++p.line;
      line_start = k + 1;
    }
  }
  p.column = i - line_start;
  return p;
}

WireError JsonReader::error(std::string message) const {
  auto p = position_of(index_);
  return WireError{std::move(message), p.line, p.column};
}

WireError JsonReader::peek_error(std::string message) const {
  auto p = position_of(index_ + 1 < size_ ? index_ + 1 : size_);
  return WireError{std::move(message), p.line, p.column};
}

WireError JsonReader::fix_position(WireError e) const {
  if (e.line == 0) {
    auto p = position_of(index_);
    e.line = p.line;
    e.column = p.column;
  }
  return e;
}

WireError JsonReader::peek_invalid_type(std::string_view expected) {
  WireError err;
  int c = peek();
  switch (c) {
    case 'n':
      eat();
      if (auto r = parse_ident("ull"); !r) return r.error();
      err = invalid_type(found_null, expected);
      break;
    case 't':
      eat();
      if (auto r = parse_ident("rue"); !r) return r.error();
      err = invalid_type(found_bool(true), expected);
      break;
    case 'f':
      eat();
      if (auto r = parse_ident("alse"); !r) return r.error();
      err = invalid_type(found_bool(false), expected);
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      auto n = parse_number();
      if (!n) return n.error();
      err = invalid_type(n->found(), expected);
      break;
    }
    case '"': {
      eat();
      auto s = parse_str();
      if (!s) return s.error();
      err = invalid_type(found_str(*s), expected);
      break;
    }
    case '[': err = invalid_type(found_seq, expected); break;
    case '{': err = invalid_type(found_map, expected); break;
    default: return peek_error("expected value");
  }
  return fix_position(std::move(err));
}

Status JsonReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    int c = next_char();
    if (c < 0) return fail(error(kEofValue));
    if (c != static_cast<unsigned char>(expected)) return fail(error("expected ident"));
  }
  return {};
}

Status JsonReader::check_utf8(std::string_view s) {
  if (mode_ == Input::Bytes && !valid_utf8(s)) return fail(error("invalid unicode code point"));
  return {};
}

Result<std::uint16_t> JsonReader::decode_hex_escape() {
  if (size_ - index_ < 4) {
    index_ = size_;
    return fail(error(kEofString));
  }
  std::uint16_t v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(static_cast<unsigned char>(data_[index_ + k]));
    if (h < 0) ok = false;
    v = static_cast<std::uint16_t>((v << 4) | (h & 0xF));
  }
  index_ += 4;
  if (!ok) return fail(error(kInvalidEscape));
  return v;
}

Status JsonReader::parse_escape(std::string& out) {
  int c = next_char();
  if (c < 0) return fail(error(kEofString));
  switch (c) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return fail(error(kInvalidEscape));
  }
  auto n = decode_hex_escape();
  if (!n) return fail(n.error());
  if (*n >= 0xDC00 && *n <= 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
  if (*n < 0xD800 || *n > 0xDBFF) {
    append_utf8(out, *n);
    return {};
  }
  std::uint32_t n1 = *n;
  int p = peek();
  if (p < 0) return fail(error(kEofString));
  eat();
  if (p != '\\') return fail(error("unexpected end of hex escape"));
  p = peek();
  if (p < 0) return fail(error(kEofString));
  eat();
  if (p != 'u') return fail(error("unexpected end of hex escape"));
  auto n2 = decode_hex_escape();
  if (!n2) return fail(n2.error());
  if (*n2 < 0xDC00 || *n2 > 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
  append_utf8(out, (((n1 - 0xD800) << 10) | (*n2 - 0xDC00u)) + 0x10000);
  return {};
}

Result<std::string_view> JsonReader::parse_str() {
  std::size_t start = index_;
  bool copied = false;
  // Bit 7 of any raw byte of the string: without one, the raw bytes are ASCII, escapes decode to
  // valid UTF-8, and the UTF-8 check has nothing to find.
  std::uint64_t seen = 0;
  while (true) {
    index_ = skip_plain(data_, index_, size_, seen);
    if (index_ == size_) return fail(error(kEofString));
    char c = data_[index_];
    if (c == '"') {
      const bool ascii = (seen & kHighBits) == 0;
      if (!copied) {
        std::string_view s(data_ + start, index_ - start);
        ++index_;
        if (!ascii)
          if (auto r = check_utf8(s); !r) return fail(r.error());
        return s;
      }
      scratch_.append(data_ + start, index_ - start);
      ++index_;
      if (!ascii)
        if (auto r = check_utf8(scratch_); !r) return fail(r.error());
      return std::string_view(scratch_);
    }
    if (c == '\\') {
      if (!copied) scratch_.clear();
      scratch_.append(data_ + start, index_ - start);
      copied = true;
      ++index_;
      if (auto r = parse_escape(scratch_); !r) return fail(r.error());
      start = index_;
      continue;
    }
    ++index_;
    return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

Status JsonReader::ignore_escape() {
  int c = next_char();
  if (c < 0) return fail(error(kEofString));
  switch (c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return {};
    case 'u': {
      auto r = decode_hex_escape();
      if (!r) return fail(r.error());
      return {};
    }
    default: return fail(error(kInvalidEscape));
  }
}

Status JsonReader::ignore_str() {
  while (true) {
    index_ = skip_plain(data_, index_, size_);
    if (index_ == size_) return fail(error(kEofString));
    char c = data_[index_];
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c == '\\') {
      ++index_;
      if (auto r = ignore_escape(); !r) return r;
      continue;
    }
    return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

Result<Number> JsonReader::parse_number() {
  if (peek() == '-') {
    eat();
    return parse_integer(false);
  }
  return parse_integer(true);
}

Result<Number> JsonReader::parse_integer(bool positive) {
  std::size_t start = positive ? index_ : index_ - 1;
  int c = next_char();
  if (c < 0) return fail(error(kEofValue));
  std::uint64_t sig = 0;
  if (c == '0') {
    if (is_digit(peek())) return fail(peek_error(kInvalidNumber));
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    while (is_digit(peek())) {
      std::uint64_t d = static_cast<std::uint64_t>(peek() - '0');
      if (sig > (UINT64_MAX - d) / 10) {
        // Too large for 64 bits: the rest is read as a float.
        while (is_digit(peek())) eat();
        return parse_float_tail(start, positive);
      }
      eat();
      sig = sig * 10 + d;
    }
  } else {
    return fail(error(kInvalidNumber));
  }
  int p = peek();
  if (p == '.' || p == 'e' || p == 'E') return parse_float_tail(start, positive);
  Number n;
  if (positive) {
    n.kind = Number::Kind::U64;
    n.u = sig;
  } else {
    std::int64_t neg = static_cast<std::int64_t>(0 - sig);
    if (sig == 0 || neg >= 0) {
      // -0 and integers below the i64 range are floats.
      n.kind = Number::Kind::F64;
      n.f = -static_cast<double>(sig);
    } else {
      n.kind = Number::Kind::I64;
      n.i = neg;
    }
  }
  return n;
}

// Reads an optional fraction and exponent after the integer digits, then converts the whole
// number text from `start`.
Result<Number> JsonReader::parse_float_tail(std::size_t start, bool positive) {
  if (peek() == '.') {
    eat();
    bool any = false;
    while (is_digit(peek())) {
      eat();
      any = true;
    }
    if (!any) {
      if (peek() < 0) return fail(peek_error(kEofValue));
      return fail(peek_error(kInvalidNumber));
    }
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    int c = next_char();
    if (c < 0) return fail(error(kEofValue));
    if (!is_digit(c)) return fail(error(kInvalidNumber));
    while (is_digit(peek())) eat();
  }
  Number n;
  n.kind = Number::Kind::F64;
  const char* first = data_ + start;
  const char* last = data_ + index_;
  auto r = std::from_chars(first, last, n.f);
  if (r.ec == std::errc::result_out_of_range) {
    std::string copy(first, last);
    double v = std::strtod(copy.c_str(), nullptr);
    if (v == HUGE_VAL || v == -HUGE_VAL) return fail(error("number out of range"));
    n.f = positive ? 0.0 : -0.0;
  } else if (r.ec != std::errc()) {
    return fail(error(kInvalidNumber));
  }
  return n;
}

Status JsonReader::ignore_number() {
  if (peek() == '-') eat();
  int c = index_ < size_ ? static_cast<unsigned char>(data_[index_]) : 0;
  if (index_ < size_) ++index_;
  if (c == '0') {
    if (is_digit(peek())) return fail(peek_error(kInvalidNumber));
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) eat();
  } else {
    return fail(error(kInvalidNumber));
  }
  if (peek() == '.') {
    eat();
    bool any = false;
    while (is_digit(peek())) {
      eat();
      any = true;
    }
    if (!any) return fail(peek_error(kInvalidNumber));
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    int d = index_ < size_ ? static_cast<unsigned char>(data_[index_]) : 0;
    if (index_ < size_) ++index_;
    if (!is_digit(d)) return fail(error(kInvalidNumber));
    while (is_digit(peek())) eat();
  }
  return {};
}

Status JsonReader::ignore_value() {
  // Stack of open brackets; kept in a local buffer so any depth is fine.
  std::string frames;
  int enclosing = 0;
  while (true) {
    int p = parse_whitespace();
    if (p < 0) return fail(peek_error(kEofValue));
    int frame = 0;
    switch (p) {
      case 'n': eat(); if (auto r = parse_ident("ull"); !r) return r; break;
      case 't': eat(); if (auto r = parse_ident("rue"); !r) return r; break;
      case 'f': eat(); if (auto r = parse_ident("alse"); !r) return r; break;
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        if (auto r = ignore_number(); !r) return r;
        break;
      case '"': eat(); if (auto r = ignore_str(); !r) return r; break;
      case '[':
      case '{':
        if (enclosing) frames += static_cast<char>(enclosing);
        enclosing = 0;
        eat();
        frame = p;
        break;
      default: return fail(peek_error("expected value"));
    }
    bool accept_comma;
    if (frame) {
      accept_comma = false;
    } else if (enclosing) {
      frame = enclosing;
      enclosing = 0;
      accept_comma = true;
    } else if (!frames.empty()) {
      frame = static_cast<unsigned char>(frames.back());
      frames.pop_back();
      accept_comma = true;
    } else {
      return {};
    }
    while (true) {
      int q = parse_whitespace();
      if (q == ',' && accept_comma) {
        eat();
        break;
      }
      if ((q == ']' && frame == '[') || (q == '}' && frame == '{')) {
        eat();
        if (frames.empty()) return {};
        frame = static_cast<unsigned char>(frames.back());
        frames.pop_back();
        accept_comma = true;
        continue;
      }
      if (q < 0) return fail(peek_error(frame == '[' ? kEofList : kEofObject));
      if (accept_comma)
        return fail(peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      break;
    }
    if (frame == '{') {
      int q = parse_whitespace();
      if (q == '"') {
        eat();
      } else if (q < 0) {
        return fail(peek_error(kEofObject));
      } else {
        return fail(peek_error("key must be a string"));
      }
      if (auto r = ignore_str(); !r) return r;
      q = parse_whitespace();
      if (q == ':') {
        eat();
      } else if (q < 0) {
        return fail(peek_error(kEofObject));
      } else {
        return fail(peek_error("expected `:`"));
      }
    }
    enclosing = frame;
  }
}

Result<bool> JsonReader::has_next_element(bool& first) {
  int p = parse_whitespace();
  if (p < 0) return fail(peek_error(kEofList));
  if (p == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (p == ',') {
    eat();
    int q = parse_whitespace();
    if (q == ']') return fail(peek_error("trailing comma"));
    if (q < 0) return fail(peek_error(kEofValue));
    return true;
  }
  return fail(peek_error("expected `,` or `]`"));
}

Result<bool> JsonReader::has_next_key(bool& first) {
  int p = parse_whitespace();
  if (p < 0) return fail(peek_error(kEofObject));
  if (p == '}') return false;
  if (first) {
    first = false;
    if (p == '"') return true;
    return fail(peek_error("key must be a string"));
  }
  if (p == ',') {
    eat();
    int q = parse_whitespace();
    if (q == '"') return true;
    if (q == '}') return fail(peek_error("trailing comma"));
    if (q < 0) return fail(peek_error(kEofValue));
    return fail(peek_error("key must be a string"));
  }
  return fail(peek_error("expected `,` or `}`"));
}

Status JsonReader::parse_object_colon() {
  int p = parse_whitespace();
  if (p == ':') {
    eat();
    return {};
  }
  if (p < 0) return fail(peek_error(kEofObject));
  return fail(peek_error("expected `:`"));
}

Status JsonReader::end_seq() {
  int p = parse_whitespace();
  if (p == ']') {
    eat();
    return {};
  }
  if (p == ',') {
    eat();
    int q = parse_whitespace();
    if (q == ']') return fail(peek_error("trailing comma"));
    return fail(peek_error("trailing characters"));
  }
  if (p < 0) return fail(peek_error(kEofList));
  return fail(peek_error("trailing characters"));
}

Status JsonReader::end_map() {
  int p = parse_whitespace();
  if (p == '}') {
    eat();
    return {};
  }
  if (p == ',') return fail(peek_error("trailing comma"));
  if (p < 0) return fail(peek_error(kEofObject));
  return fail(peek_error("trailing characters"));
}

Status JsonReader::end() {
  if (parse_whitespace() >= 0) return fail(peek_error("trailing characters"));
  return {};
}

namespace {

struct ContentBuilder {
  using Tree = Content;
  using Seq = Content::Seq;
  using Map = Content::Map;
  static Tree& slot(Map& m, std::string_view key) {
    return m.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple()).second;
  }
};

struct ValueBuilder {
  using Tree = JsonValue;
  using Seq = JsonValue::Array;
  using Map = JsonValue::Object;
  // A repeated key keeps its first place and takes the later value.
  static Tree& slot(Map& m, std::string_view key) {
    for (auto& [k, v] : m)
      if (k == key) return v;
    return m.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple()).second;
  }
};

// The members and elements of the containers being read are gathered in vectors kept by the
// thread, one per nesting level, whose room is reused from one container to the next; each
// container is then moved once into its own vector. Growing every container's own vector moved
// its members again at every doubling and allocated four or five times for an object of ten
// members. The final vector still gets the power-of-two room the doubling would have reached:
// blocks of a few sizes are what the allocator reuses well, and exact sizes of every length made
// glibc's malloc sort a heap of odd free blocks, three times slower in a parse-and-free loop.
template <class B>
struct Gathered {
  std::vector<typename B::Seq> seqs;
  std::vector<typename B::Map> maps;
  std::size_t level = 0;
};

template <class B>
Gathered<B>& gathered() {
  thread_local Gathered<B> g;
  return g;
}

// Holds one level of the thread's gathering vectors for a container being read.
template <class B, class V>
class GatherLevel {
 public:
  GatherLevel(Gathered<B>& g, std::vector<V>& levels) : g_(g), levels_(levels), level_(g.level++) {
    if (levels_.size() <= level_) levels_.resize(level_ + 1);
  }
  ~GatherLevel() {
    V& items = levels_[level_];
    items.clear();
    // A large container's room is given back rather than kept by the thread.
    if (items.capacity() * sizeof(typename V::value_type) > kKeepBytes) V().swap(items);
    --g_.level;
  }
  GatherLevel(const GatherLevel&) = delete;
  GatherLevel& operator=(const GatherLevel&) = delete;

  // Valid until a deeper level is added (the vector of levels may grow then).
  V& items() { return levels_[level_]; }
  // The gathered items, moved into a vector of their own.
  V take() {
    V& items = levels_[level_];
    V out;
    out.reserve(std::bit_ceil(items.size()));
    out.insert(out.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    return out;
  }

 private:
  static constexpr std::size_t kKeepBytes = 1024 * 1024;
  Gathered<B>& g_;
  std::vector<V>& levels_;
  std::size_t level_;
};

template <class B>
Status parse_any(JsonReader& r, typename B::Tree& out);

template <class B>
Status parse_any_inner(JsonReader& r, typename B::Tree& out) {
  using Tree = typename B::Tree;
  int p = r.parse_whitespace();
  if (p < 0) return fail(r.peek_error(kEofValue));
  switch (p) {
    case 'n':
      r.eat();
      if (auto e = r.parse_ident("ull"); !e) return e;
      out = Tree(nullptr);
      return {};
    case 't':
      r.eat();
      if (auto e = r.parse_ident("rue"); !e) return e;
      out = Tree(true);
      return {};
    case 'f':
      r.eat();
      if (auto e = r.parse_ident("alse"); !e) return e;
      out = Tree(false);
      return {};
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      auto n = r.parse_number();
      if (!n) return fail(n.error());
      switch (n->kind) {
        case Number::Kind::U64: out = Tree(n->u); break;
        case Number::Kind::I64: out = Tree(n->i); break;
        case Number::Kind::F64: out = Tree(n->f); break;
      }
      return {};
    }
    case '"': {
      r.eat();
      auto s = r.parse_str();
      if (!s) return fail(s.error());
      out = Tree(std::string(*s));
      return {};
    }
    case '[': {
      if (auto e = r.enter(); !e) return e;
      r.eat();
      auto& g = gathered<B>();
      GatherLevel<B, typename B::Seq> level(g, g.seqs);
      bool first = true;
      Status body;
      while (true) {
        auto more = r.has_next_element(first);
        if (!more) {
          body = fail(more.error());
          break;
        }
        if (!*more) break;
        if (auto v = parse_any<B>(r, level.items().emplace_back()); !v) {
          body = v;
          break;
        }
      }
      out = Tree(level.take());
      r.leave();
      auto end = r.end_seq();
      if (!body) return body;
      return end;
    }
    case '{': {
      if (auto e = r.enter(); !e) return e;
      r.eat();
      auto& g = gathered<B>();
      GatherLevel<B, typename B::Map> level(g, g.maps);
      bool first = true;
      Status body;
      while (true) {
        auto more = r.has_next_key(first);
        if (!more) {
          body = fail(more.error());
          break;
        }
        if (!*more) break;
        r.eat();
        auto k = r.parse_str();
        if (!k) {
          body = fail(k.error());
          break;
        }
        // The key is placed before the colon is read: the view may point into the reader's
        // scratch buffer, which the next string overwrites.
        Tree& slot = B::slot(level.items(), *k);
        if (auto c = r.parse_object_colon(); !c) {
          body = c;
          break;
        }
        if (auto v = parse_any<B>(r, slot); !v) {
          body = v;
          break;
        }
      }
      out = Tree(level.take());
      r.leave();
      auto end = r.end_map();
      if (!body) return body;
      return end;
    }
    default: return fail(r.peek_error("expected value"));
  }
}

template <class B>
Status parse_any(JsonReader& r, typename B::Tree& out) {
  auto v = parse_any_inner<B>(r, out);
  if (!v) return fail(r.fix_position(std::move(v.error())));
  return v;
}

}  // namespace

Result<Content> JsonReader::parse_content() {
  Content out;
  if (auto s = parse_any<ContentBuilder>(*this, out); !s) return fail(std::move(s.error()));
  return out;
}

Result<JsonValue> JsonReader::parse_value() {
  JsonValue out;
  if (auto s = parse_any<ValueBuilder>(*this, out); !s) return fail(std::move(s.error()));
  return out;
}

Result<std::string> JsonReader::read_string() {
  int p = parse_whitespace();
  if (p < 0) return fail(peek_error(kEofValue));
  if (p != '"') return fail(peek_invalid_type("a string"));
  eat();
  auto s = parse_str();
  if (!s) return fail(fix_position(std::move(s.error())));
  return std::string(*s);
}

Result<Content> parse_content(std::string_view text, JsonReader::Input mode) {
  JsonReader r(text, mode);
  auto v = r.parse_content();
  if (!v) return v;
  if (auto e = r.end(); !e) return fail(e.error());
  return v;
}

Result<JsonValue> parse_json(std::string_view text, JsonReader::Input mode) {
  JsonReader r(text, mode);
  auto v = r.parse_value();
  if (!v) return v;
  if (auto e = r.end(); !e) return fail(e.error());
  return v;
}

}  // namespace qnl_wire
