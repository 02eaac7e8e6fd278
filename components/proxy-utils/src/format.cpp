#include <fmt/format.h>

#include <ctime>

#include "internal.hpp"
#include "qnl_error/error.hpp"
#include "proxy_utils/logging.hpp"
#include "qnl_wire/json_writer.hpp"

namespace proxy_utils {

namespace {

std::tm utc(std::chrono::system_clock::time_point t, long& micros) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  auto secs = static_cast<std::time_t>(us / 1000000);
  micros = static_cast<long>(us % 1000000);
  if (micros < 0) {
    micros += 1000000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}

std::string float_text(double v) {
  std::string s;
  qnl_wire::write_json_f64(s, v);
  if (s == "null") return std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
  return s;
}

// Values in text lines and span field lists: text quoted, the rest by their debug forms.
std::string text_value(const log::Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) return qnl_error::debug_quoted(x);
        else if constexpr (std::is_same_v<T, bool>) return x ? "true" : "false";
        else if constexpr (std::is_same_v<T, double>) return float_text(x);
        else if constexpr (std::is_same_v<T, log::DisplayText> || std::is_same_v<T, log::DebugText>)
          return x.text;
        else return std::to_string(x);
      },
      v);
}

void json_value(qnl_wire::JsonWriter& w, const log::Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) w.string(x);
        else if constexpr (std::is_same_v<T, bool>) w.boolean(x);
        else if constexpr (std::is_same_v<T, double>) w.f64(x);
        else if constexpr (std::is_same_v<T, std::int64_t>) w.i64(x);
        else if constexpr (std::is_same_v<T, std::uint64_t>) w.u64(x);
        else w.string(x.text);
      },
      v);
}

void json_span(qnl_wire::JsonWriter& w, const log::Span& s) {
  w.begin_object();
  for (const auto& f : s.fields) {
    w.key(f.name);
    json_value(w, f.value);
  }
  w.key("name");
  w.string(s.name);
  w.end_object();
}

std::string_view level_color(log::Level l) {
  switch (l) {
    case log::Level::Trace: return "\x1b[35m";
    case log::Level::Debug: return "\x1b[34m";
    case log::Level::Info: return "\x1b[32m";
    case log::Level::Warn: return "\x1b[33m";
    case log::Level::Error: return "\x1b[31m";
  }
  return "";
}

}  // namespace

std::string log_timestamp(std::chrono::system_clock::time_point t) {
  long micros = 0;
  std::tm tm = utc(t, micros);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

std::string log_file_name(std::string_view name, std::chrono::system_clock::time_point t) {
  long micros = 0;
  std::tm tm = utc(t, micros);
  auto date = fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  if (name.empty()) return date + ".log";
  return fmt::format("{}.{}.log", name, date);
}

std::string log_base_name(std::string_view file_name) {
  while (file_name.ends_with(".log")) file_name.remove_suffix(4);
  return std::string(file_name);
}

std::string format_json_line(const log::Event& e, std::chrono::system_clock::time_point t) {
  std::string out;
  qnl_wire::JsonWriter w(out);
  w.begin_object();
  w.key("timestamp");
  w.string(log_timestamp(t));
  w.key("level");
  w.string(log::level_upper(e.level));
  for (const auto& f : e.fields) {
    w.key(f.name);
    json_value(w, f.value);
  }
  w.key("target");
  w.string(e.target);
  if (!e.spans.empty()) {
    w.key("span");
    json_span(w, e.spans.back());
    w.key("spans");
    w.begin_array();
    for (const auto& s : e.spans) json_span(w, s);
    w.end_array();
  }
  w.end_object();
  out += '\n';
  return out;
}

std::string format_text_line(const log::Event& e, std::chrono::system_clock::time_point t,
                             bool color) {
  const std::string_view dim = color ? "\x1b[2m" : "";
  const std::string_view reset = color ? "\x1b[0m" : "";
  std::string out = fmt::format("{}{}{} ", dim, log_timestamp(t), reset);
  if (color) out += level_color(e.level);
  out += fmt::format("{:>5}", log::level_upper(e.level));
  out += reset;
  out += ' ';
  const auto& name = detail::thread_name();
  if (!name.empty()) {
    auto width = detail::note_thread_name_width(name.size());
    out += fmt::format("{}{:>{}}{} ", dim, name, width, reset);
  }
  out += fmt::format("{}ThreadId({:02}){} ", dim, detail::thread_number(), reset);
  if (!e.spans.empty()) {
    for (const auto& s : e.spans) {
      out += s.name;
      if (!s.fields.empty()) {
        out += '{';
        bool first = true;
        for (const auto& f : s.fields) {
          if (!first) out += ' ';
          first = false;
          out += f.name + "=" + text_value(f.value);
        }
        out += '}';
      }
      out += fmt::format("{}:{}", dim, reset);
    }
    out += ' ';
  }
  if (e.file) out += fmt::format("{}{}:{}:{} ", dim, e.file, e.line, reset);
  bool first = true;
  for (const auto& f : e.fields) {
    if (!first) out += ' ';
    first = false;
    if (f.name == "message") {
      if (auto* s = std::get_if<std::string>(&f.value)) {
        out += *s;
        continue;
      }
      out += text_value(f.value);
      continue;
    }
    out += f.name + "=" + text_value(f.value);
  }
  out += '\n';
  return out;
}

std::string render_runtime_text(const log::Event& e) {
  std::string message;
  std::string pairs;
  for (const auto& f : e.fields) {
    std::string value = std::visit(
        [](const auto& x) -> std::string {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::string>) return x;
          else if constexpr (std::is_same_v<T, bool>) return x ? "true" : "false";
          else if constexpr (std::is_same_v<T, double>) return float_text(x);
          else if constexpr (std::is_same_v<T, log::DisplayText> || std::is_same_v<T, log::DebugText>)
            return x.text;
          else return std::to_string(x);
        },
        f.value);
    if (f.name == "message") {
      message = std::move(value);
    } else {
      if (!pairs.empty()) pairs += ' ';
      pairs += f.name + "=" + value;
    }
  }
  if (pairs.empty()) return message;
  if (message.empty()) return pairs;
  return message + " " + pairs;
}

}  // namespace proxy_utils
