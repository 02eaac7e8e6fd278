// The .env reader: quoting, escapes, "$NAME" references to the environment and earlier entries.
#include "cli_config/dotenv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  cli_config::EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/fuzz";
    return std::nullopt;
  };
  (void)cli_config::parse_dotenv(text, env);
  return 0;
}
