#pragma once
// Shared test helpers: a private temporary folder removed at the end of the test.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_platform_testing/temp_dir.hpp"

namespace qnl_storage::testing {

// Temporary folders named "qnl-storage-XXXXXX".
class TempDir : public qnl_platform_testing::TempDir {
 public:
  TempDir() : qnl_platform_testing::TempDir("qnl-storage") {}
};

inline std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace qnl_storage::testing
