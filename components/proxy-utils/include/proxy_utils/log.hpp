#pragma once
// Structured logging: events with a level, a target (the emitting module's path, such as
// "qv_ai_c2::agent::channel"), a message and named fields, optionally inside named spans.
//
//   TLOG_INFO("qnl_storage::kv", "opened store", log::field("path", p), log::field("version", 3));
//
// The filter runs first: an event it rejects is neither formatted nor captured. Spans are
// per-thread scopes (`SpanGuard`): never keep one open across a co_await.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace proxy_utils::log {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_upper(Level l);
// "trace", "debug", "info", "warn", "error".
std::string_view level_lower(Level l);

// A value rendered through its display text where no other form applies (an error, say).
struct DisplayText {
  std::string text;
};
// A value rendered through its debug text.
struct DebugText {
  std::string text;
};

using Value = std::variant<std::string, std::int64_t, std::uint64_t, double, bool, DisplayText, DebugText>;

struct Field {
  std::string name;
  Value value;
};

template <class T>
Field field(std::string name, T&& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    return {std::move(name), Value(static_cast<bool>(v))};
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return {std::move(name), Value(static_cast<std::int64_t>(v))};
  } else if constexpr (std::is_integral_v<D>) {
    return {std::move(name), Value(static_cast<std::uint64_t>(v))};
  } else if constexpr (std::is_floating_point_v<D>) {
    return {std::move(name), Value(static_cast<double>(v))};
  } else if constexpr (std::is_same_v<D, DisplayText> || std::is_same_v<D, DebugText>) {
    return {std::move(name), Value(std::forward<T>(v))};
  } else {
    return {std::move(name), Value(std::string(std::string_view(v)))};
  }
}

// The event's own text.
inline Field message(std::string_view text) { return {"message", Value(std::string(text))}; }
// An error field, rendered by its display text.
inline Field error(std::string text) { return {"error", Value(DisplayText{std::move(text)})}; }

struct Span {
  std::string name;
  std::vector<Field> fields;
};

struct Event {
  Level level;
  std::string_view target;
  const char* file = nullptr;  // source file, when known
  std::uint32_t line = 0;
  std::vector<Field> fields;
  std::vector<Span> spans;  // outermost first
};

// True when the installed filter records `level` for `target`.
bool enabled(Level level, std::string_view target);
// Hands the event to the installed sinks (after the caller checked `enabled`).
void dispatch(Event event);

void emit(Level level, std::string_view target, const char* file, std::uint32_t line,
          std::initializer_list<Field> fields);

// Opens a span on the calling thread for the guard's lifetime.
class SpanGuard {
 public:
  SpanGuard(std::string name, std::initializer_list<Field> fields = {});
  ~SpanGuard();
  SpanGuard(const SpanGuard&) = delete;
  SpanGuard& operator=(const SpanGuard&) = delete;
};

// Names the calling thread in text lines.
void set_thread_name(std::string name);

}  // namespace proxy_utils::log

#define TLOG_EVENT(lvl, target, msg, ...)                                                   \
  do {                                                                                      \
    if (::proxy_utils::log::enabled(lvl, target))                                           \
      ::proxy_utils::log::emit(lvl, target, __FILE__, __LINE__,                             \
                               {::proxy_utils::log::message(msg) __VA_OPT__(, ) __VA_ARGS__}); \
  } while (0)

#define TLOG_TRACE(target, msg, ...) TLOG_EVENT(::proxy_utils::log::Level::Trace, target, msg __VA_OPT__(, ) __VA_ARGS__)
#define TLOG_DEBUG(target, msg, ...) TLOG_EVENT(::proxy_utils::log::Level::Debug, target, msg __VA_OPT__(, ) __VA_ARGS__)
#define TLOG_INFO(target, msg, ...) TLOG_EVENT(::proxy_utils::log::Level::Info, target, msg __VA_OPT__(, ) __VA_ARGS__)
#define TLOG_WARN(target, msg, ...) TLOG_EVENT(::proxy_utils::log::Level::Warn, target, msg __VA_OPT__(, ) __VA_ARGS__)
#define TLOG_ERROR(target, msg, ...) TLOG_EVENT(::proxy_utils::log::Level::Error, target, msg __VA_OPT__(, ) __VA_ARGS__)
