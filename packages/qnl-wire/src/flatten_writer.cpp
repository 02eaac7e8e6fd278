// Members of a flattened value that is not a record: its own writer, without its braces.
#include <functional>

#include "de_internal.hpp"

namespace qnl_wire::detail {

namespace {

// Writes a value's members into the object being written, without its braces: a flattened
// member that is not a record (a map, an enum of any tagging) is written by its own writer
// through this, so every kind flattens by one rule. Null (an absent optional, a unit variant of
// an untagged enum) writes nothing; any other value that is not an object cannot be flattened.
class MembersEmitter final : public Emitter {
 public:
  explicit MembersEmitter(Emitter& out) : out_(out) {}
  void null() override {
    if (inside()) out_.null();
  }
  void boolean(bool v) override {
    if (top("a boolean")) out_.boolean(v);
  }
  void u64(std::uint64_t v) override {
    if (top("an integer")) out_.u64(v);
  }
  void i64(std::int64_t v) override {
    if (top("an integer")) out_.i64(v);
  }
  void f64(double v) override {
    if (top("a float")) out_.f64(v);
  }
  void string(std::string_view v) override {
    if (top("a string")) out_.string(v);
  }
  void begin_object() override { open(false, 0); }
  void begin_object_of(std::size_t n) override { open(true, n); }
  void key(std::string_view k) override {
    if (inside()) out_.key(k);
  }
  void end_object() override { close(true); }
  void begin_array() override { open_array(false, 0); }
  void begin_array_of(std::size_t n) override { open_array(true, n); }
  void end_array() override { close(false); }
  void untagged_unit() override {
    if (inside()) out_.untagged_unit();
  }
  void bytes(std::span<const std::uint8_t> raw, BytesText text) override {
    if (top("a byte array")) out_.bytes(raw, text);
  }
  void rendered_text(const std::function<std::string(const TextSink&)>& render) override {
    if (top("a string")) out_.rendered_text(render);
  }
  void flags(std::uint64_t bits, std::string_view text) override {
    if (top("a string")) out_.flags(bits, text);
  }

 private:
  // Inside the top-level object (not inside a value that cannot be flattened).
  bool inside() const { return depth_ > 0 && !refused_; }
  // A scalar: written when inside the object; at the top it cannot be flattened.
  bool top(std::string_view got) {
    if (depth_ == 0) {
      refuse(got);
      return false;
    }
    return !refused_;
  }
  void refuse(std::string_view got) {
    fail("can only flatten structs and maps (got " + std::string(got) + ")");
  }
  void open(bool counted, std::size_t n) {
    if (depth_++ == 0) return;  // the braces of the flattened value itself are not written
    if (refused_) return;
    if (counted) {
      out_.begin_object_of(n);
    } else {
      out_.begin_object();
    }
  }
  void open_array(bool counted, std::size_t n) {
    if (depth_++ == 0) {
      refuse("a sequence");
      refused_ = true;
      return;
    }
    if (refused_) return;
    if (counted) {
      out_.begin_array_of(n);
    } else {
      out_.begin_array();
    }
  }
  void close(bool object) {
    if (--depth_ == 0 || refused_) return;
    if (object) {
      out_.end_object();
    } else {
      out_.end_array();
    }
  }
  Emitter& out_;
  std::size_t depth_ = 0;
  bool refused_ = false;
};

}  // namespace

// The members of a flattened value: a record's own member writer, or the value's writer
// without its braces.
void serialize_members_of(const TypeOps& o, Emitter& e, const void* in) {
  if (o.write_members) {
    o.serialize_members(e, in);
    return;
  }
  MembersEmitter m(e);
  o.serialize(m, in);
  if (m.failure()) e.fail(*m.failure());
}

}  // namespace qnl_wire::detail
