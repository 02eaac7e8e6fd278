#pragma once
// The project's SCEP responder (tests/peers/scep_responder.py) for the device credential tests:
// its CA in a folder of the test, a challenge password, a record of every request, and knobs.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_net/client.hpp"
#include "qnl_platform_testing/peer_process.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/json_reader.hpp"

namespace credentials_test {

inline constexpr const char* kChallenge = "open sesame";

// The SCEP responder with its CA in `ca_dir`, recording every request.
class Responder {
 public:
  Responder(const std::filesystem::path& ca_dir, const std::filesystem::path& record, std::string_view challenge)
      : record_(record),
        peer_("scep_responder.py", {"--ca-dir", ca_dir.string(), "--record", record.string(), "--knob",
                                    "challenge=" + std::string(challenge)}) {
    auto line = qnl_wire::parse_json(peer_.first_line());
    port_ = static_cast<std::uint16_t>(line->find("port")->as_u64());
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cgi-bin/pkiclient.exe"; }
  void set(qnl_runtime::Runtime& rt, const std::string& knobs_json) {
    auto http = qnl_net::HttpClient::create();
    auto r = rt.block_on(http->fetch(qnl_net::ClientRequest::post_json(
        "http://127.0.0.1:" + std::to_string(port_) + "/control", knobs_json)));
    ASSERT_TRUE(r && r->status == 200);
  }
  // The requests recorded since the last call.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    std::ifstream in(record_);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    std::filesystem::remove(record_);
    return out;
  }

 private:
  std::filesystem::path record_;
  qnl_platform_testing::PeerProcess peer_;
  std::uint16_t port_ = 0;
};

}  // namespace credentials_test
