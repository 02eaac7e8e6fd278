#pragma once
// Shared helpers of the identity tests.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "qnl_platform_testing/temp_dir.hpp"

namespace qv_ai_core::testing {

// Temporary folders named "qv-ai-core-XXXXXX".
class TempDir : public qnl_platform_testing::TempDir {
 public:
  TempDir() : qnl_platform_testing::TempDir("qv-ai-core") {}
};

}  // namespace qv_ai_core::testing
