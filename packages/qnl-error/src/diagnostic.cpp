#include "qnl_error/diagnostic.hpp"

#include "qnl_error/error.hpp"

namespace qnl_error {

namespace {

// Indents every line after the first by four spaces (the pretty form of a nested value).
std::string indent(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

template <class It, class Entry>
std::string join(bool pretty, std::string_view open, std::string_view close, It first, It last, Entry entry) {
  std::string out(open);
  if (first == last) {
    out += close;
    return out;
  }
  if (pretty) {
    out += '\n';
    for (auto it = first; it != last; ++it) {
      out += "    ";
      out += indent(entry(*it));
      out += ",\n";
    }
  } else {
    bool first_entry = true;
    for (auto it = first; it != last; ++it) {
      if (!first_entry) out += ", ";
      first_entry = false;
      out += entry(*it);
    }
  }
  out += close;
  return out;
}

}  // namespace

std::string diag_quote(std::string_view text) { return qnl_error::debug_quoted(text); }

std::string diag_tuple(bool pretty, std::string_view name, const std::vector<std::string>& fields) {
  if (fields.empty()) return std::string(name);
  std::string out(name);
  out += join(pretty, "(", ")", fields.begin(), fields.end(), [](const std::string& s) -> const std::string& { return s; });
  return out;
}

std::string diag_tuple(bool pretty, std::string_view name, std::initializer_list<std::string> fields) {
  return diag_tuple(pretty, name, std::vector<std::string>(fields));
}

std::string diag_record(bool pretty, std::string_view name, const std::vector<DiagField>& fields) {
  if (fields.empty()) return std::string(name);
  std::string out(name);
  auto entry = [](const DiagField& f) { return std::string(f.first) + ": " + f.second; };
  if (pretty) {
    out += join(true, " {", "}", fields.begin(), fields.end(), entry);
  } else {
    out += join(false, " { ", " }", fields.begin(), fields.end(), entry);
  }
  return out;
}

std::string diag_record(bool pretty, std::string_view name, std::initializer_list<DiagField> fields) {
  return diag_record(pretty, name, std::vector<DiagField>(fields));
}

std::string diag_list(bool pretty, const std::vector<std::string>& elements) {
  return join(pretty, "[", "]", elements.begin(), elements.end(),
              [](const std::string& s) -> const std::string& { return s; });
}

std::string diag_option(bool pretty, const std::optional<std::string>& rendered) {
  if (!rendered) return "None";
  return diag_tuple(pretty, "Some", {*rendered});
}

std::string diag_duration(std::chrono::nanoseconds d) {
  const std::uint64_t total = d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count());
  // Integer part, then the remainder's significant decimal digits.
  auto decimal = [](std::uint64_t whole, std::uint64_t rest, std::uint64_t unit, std::string_view suffix) {
    std::string out = std::to_string(whole);
    if (rest != 0) {
      std::string frac;
      for (std::uint64_t div = unit / 10; div > 0 && rest > 0; div /= 10) {
        frac += static_cast<char>('0' + rest / div);
        rest %= div;
      }
      out += '.';
      out += frac;
    }
    out += suffix;
    return out;
  };
  if (total >= 1'000'000'000) return decimal(total / 1'000'000'000, total % 1'000'000'000, 1'000'000'000, "s");
  if (total >= 1'000'000) return decimal(total / 1'000'000, total % 1'000'000, 1'000'000, "ms");
  if (total >= 1'000) return decimal(total / 1'000, total % 1'000, 1'000, "\xC2\xB5s");
  return std::to_string(total) + "ns";
}

std::string diag_error(const qnl_error::Error& e) { return e.report(); }

}  // namespace qnl_error
