// JSON whole-document read; what is read is written and read again to the same value.
#include <cstdlib>

#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/json_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = qnl_wire::parse_json(text);
  if (!value) return 0;
  const std::string written = qnl_wire::to_json_text(*value);
  auto again = qnl_wire::parse_json(written);
  if (!again || qnl_wire::to_json_text(*again) != written) std::abort();
  return 0;
}
