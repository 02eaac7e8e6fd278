// The TOML configuration file (profiles and their settings), deep keys included.
#include "cli_config/config_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)cli_config::parse_toml_config(text);
  (void)cli_config::parse_workspace_toml_config(text);
  return 0;
}
