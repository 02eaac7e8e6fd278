#include "qnl_error/diagnostic.hpp"

#include "qnl_error/diag_writer.hpp"
#include "qnl_error/error.hpp"

namespace qnl_error {

std::string diag_quote(std::string_view text) { return qnl_error::debug_quoted(text); }

std::string diag_tuple(bool pretty, std::string_view name, const std::vector<std::string>& fields) {
  DiagWriter w(pretty);
  auto t = w.tuple(name);
  for (const auto& f : fields) t.entry_with([&](DiagWriter& d) { d.nested(f); });
  t.finish();
  return w.take();
}

std::string diag_tuple(bool pretty, std::string_view name, std::initializer_list<std::string> fields) {
  return diag_tuple(pretty, name, std::vector<std::string>(fields));
}

std::string diag_record(bool pretty, std::string_view name, const std::vector<DiagField>& fields) {
  DiagWriter w(pretty);
  auto r = w.record(name);
  for (const auto& [field, value] : fields) r.field_with(field, [&](DiagWriter& d) { d.nested(value); });
  r.finish();
  return w.take();
}

std::string diag_record(bool pretty, std::string_view name, std::initializer_list<DiagField> fields) {
  return diag_record(pretty, name, std::vector<DiagField>(fields));
}

std::string diag_list(bool pretty, const std::vector<std::string>& elements) {
  DiagWriter w(pretty);
  auto l = w.list();
  for (const auto& e : elements) l.entry_with([&](DiagWriter& d) { d.nested(e); });
  l.finish();
  return w.take();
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
