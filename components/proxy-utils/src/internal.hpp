#pragma once

#include <memory>
#include <string>
#include <vector>

#include "proxy_utils/logging.hpp"

namespace proxy_utils::detail {

// What `install_logging` registers: the filter and the sinks behind it.
struct Dispatcher {
  LogFilter filter;
  std::vector<std::shared_ptr<log::Sink>> sinks;
};

// Registers `d` as the process-wide logging; false when one is registered already.
bool register_dispatcher(std::unique_ptr<Dispatcher> d);

// The calling thread's spans, outermost first.
const std::vector<log::Span>& current_spans();
// The calling thread's number (from 1, in order of first use) and name (may be empty).
std::uint64_t thread_number();
const std::string& thread_name();
// The length of the longest thread name written so far; updated with `len`.
std::size_t note_thread_name_width(std::size_t len);

}  // namespace proxy_utils::detail
