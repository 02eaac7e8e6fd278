#pragma once
// File-system paths as wire values: read from a string ("path string" in errors), written as
// their text. A path that is not valid UTF-8 cannot be written: the checked writers
// (`encode_json`, `encode_json_value`, `encode_cbor`) fail with "path contains invalid UTF-8
// characters". Works inside optionals and lists (`std::optional<std::filesystem::path>`,
// `std::vector<std::filesystem::path>`).

#include <filesystem>

#include "qnl_wire/record.hpp"

namespace qnl_wire {

template <>
struct Codec<std::filesystem::path> {
  static const TypeOps& ops();
};

}  // namespace qnl_wire
