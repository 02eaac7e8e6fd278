#include "qnl_tpm/diagnostic.hpp"

#include <fmt/format.h>

#include "qnl_error/diagnostic.hpp"
#include "qnl_error/error.hpp"
#include "qnl_tpm/secret.hpp"

namespace qnl_tpm {

void DiagWriter::text(std::string_view s) { out_ += qnl_error::debug_quoted(s); }

void DiagWriter::uint(std::uint64_t v) {
  switch (hex_) {
    case DiagHex::None: out_ += fmt::format("{}", v); break;
    case DiagHex::Lower: out_ += fmt::format("{:x}", v); break;
    case DiagHex::Upper: out_ += fmt::format("{:X}", v); break;
  }
}

void DiagWriter::sint(std::int64_t v) {
  if (hex_ == DiagHex::None) {
    out_ += fmt::format("{}", v);
    return;
  }
  if (v < 0) out_ += '-';
  std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  uint(mag);
}

void DiagWriter::newline_indent(int depth) {
  out_ += '\n';
  out_.append(static_cast<std::size_t>(depth) * 4, ' ');
}

DiagWriter::Seq DiagWriter::record(std::string_view name) { return Seq(*this, Seq::Kind::Record, name); }
DiagWriter::Seq DiagWriter::tuple(std::string_view name) { return Seq(*this, Seq::Kind::Tuple, name); }
DiagWriter::Seq DiagWriter::list() { return Seq(*this, Seq::Kind::List, {}); }
DiagWriter::Seq DiagWriter::set() { return Seq(*this, Seq::Kind::Set, {}); }

void DiagWriter::Seq::begin_entry(const std::string_view* field_name) {
  if (count_ == 0) {
    switch (kind_) {
      case Kind::Record: w_.raw(name_); w_.raw(w_.expanded_ ? " {" : " { "); break;
      case Kind::Tuple: w_.raw(name_); w_.raw("("); break;
      case Kind::List: w_.raw("["); break;
      case Kind::Set: w_.raw("{"); break;
    }
  }
  if (w_.expanded_) {
    w_.newline_indent(w_.depth_ + 1);
  } else if (count_ != 0) {
    w_.raw(", ");
  }
  if (field_name != nullptr) {
    w_.raw(*field_name);
    w_.raw(": ");
  }
  ++w_.depth_;
}

void DiagWriter::Seq::end_entry() {
  --w_.depth_;
  if (w_.expanded_) w_.raw(",");
  ++count_;
}

void DiagWriter::Seq::finish() {
  if (count_ == 0) {
    switch (kind_) {
      case Kind::Record:
      case Kind::Tuple: w_.raw(name_); break;
      case Kind::List: w_.raw("[]"); break;
      case Kind::Set: w_.raw("{}"); break;
    }
    return;
  }
  if (w_.expanded_) {
    w_.newline_indent(w_.depth_);
  } else if (kind_ == Kind::Record) {
    w_.raw(" ");
  }
  switch (kind_) {
    case Kind::Record: w_.raw("}"); break;
    case Kind::Tuple: w_.raw(")"); break;
    case Kind::List: w_.raw("]"); break;
    case Kind::Set: w_.raw("}"); break;
  }
}

void render(DiagWriter& w, std::uint64_t v) { w.uint(v); }

void render(DiagWriter& w, const SecretBytes&) { w.secret(); }

namespace {
// Error { context: "outer", source: ... } down the chain; the innermost message as quoted text.
void render_chain(DiagWriter& w, const std::vector<std::string>& chain, std::size_t i) {
  if (i + 1 >= chain.size()) {
    w.text(chain.empty() ? std::string() : chain[i]);
    return;
  }
  w.record("Error")
      .field_with("context", [&](DiagWriter& d) {
        d.raw("\"");
        d.raw(chain[i]);
        d.raw("\"");
      })
      .field_with("source", [&](DiagWriter& d) { render_chain(d, chain, i + 1); })
      .finish();
}
}  // namespace

void render(DiagWriter& w, const qnl_error::Error& e) {
  if (w.expanded()) {
    render_chain(w, e.chain(), 0);
  } else {
    w.raw(qnl_error::diag_error(e));
  }
}

}  // namespace qnl_tpm
