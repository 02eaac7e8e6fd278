// HTTP request heads and bodies through the server's reader, the bytes arriving in pieces whose
// sizes come from the input; pipelined requests follow one another.
#include <cstdlib>
#include <string>

#include "qnl_net/request_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string pending;
  std::size_t at = 0;
  for (int requests = 0; requests < 8; ++requests) {
    qnl_net::RequestReader reader(1024, 4096);
    while (true) {
      auto used = reader.put(pending);
      if (used > pending.size()) std::abort();
      pending.erase(0, used);
      auto status = reader.status();
      if (status == qnl_net::RequestReader::Status::Refused) {
        auto code = reader.refusal();
        if (code != 400 && code != 413 && code != 431) std::abort();
        return 0;
      }
      if (status == qnl_net::RequestReader::Status::Done) {
        if (reader.request().body.size() > 4096) std::abort();
        break;
      }
      if (at >= input.size()) return 0;
      pending.append(input.substr(at, step));
      at += step;
    }
  }
  return 0;
}
