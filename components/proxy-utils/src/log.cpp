#include <atomic>

#include "internal.hpp"
#include "proxy_utils/log.hpp"

namespace proxy_utils::log {

std::string_view level_upper(Level l) {
  switch (l) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

std::string_view level_lower(Level l) {
  switch (l) {
    case Level::Trace: return "trace";
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
  }
  return "info";
}

namespace {
// Installed once and never released: events may be emitted until the process ends.
std::atomic<detail::Dispatcher*> installed{nullptr};

thread_local std::vector<Span> spans;
thread_local std::string name_of_thread;
thread_local std::uint64_t number_of_thread = 0;
std::atomic<std::uint64_t> next_thread_number{1};
std::atomic<std::size_t> widest_name{0};
}  // namespace

bool enabled(Level level, std::string_view target) {
  auto* d = installed.load(std::memory_order_acquire);
  return d && d->filter.enabled(level, target);
}

void dispatch(Event event) {
  auto* d = installed.load(std::memory_order_acquire);
  if (!d) return;
  if (event.spans.empty()) event.spans = spans;
  for (auto& s : d->sinks) s->write(event);
}

void emit(Level level, std::string_view target, const char* file, std::uint32_t line,
          std::initializer_list<Field> fields) {
  Event e{level, target, file, line, std::vector<Field>(fields), {}};
  dispatch(std::move(e));
}

SpanGuard::SpanGuard(std::string name, std::initializer_list<Field> fields) {
  spans.push_back(Span{std::move(name), std::vector<Field>(fields)});
}

SpanGuard::~SpanGuard() { spans.pop_back(); }

void set_thread_name(std::string name) { name_of_thread = std::move(name); }

}  // namespace proxy_utils::log

namespace proxy_utils::detail {

bool register_dispatcher(std::unique_ptr<Dispatcher> d) {
  Dispatcher* expected = nullptr;
  if (log::installed.compare_exchange_strong(expected, d.get(), std::memory_order_acq_rel)) {
    d.release();
    return true;
  }
  return false;
}

const std::vector<log::Span>& current_spans() { return log::spans; }

std::uint64_t thread_number() {
  if (log::number_of_thread == 0) log::number_of_thread = log::next_thread_number.fetch_add(1);
  return log::number_of_thread;
}

const std::string& thread_name() { return log::name_of_thread; }

std::size_t note_thread_name_width(std::size_t len) {
  std::size_t cur = log::widest_name.load();
  while (len > cur && !log::widest_name.compare_exchange_weak(cur, len)) {
  }
  return std::max(cur, len);
}

}  // namespace proxy_utils::detail
