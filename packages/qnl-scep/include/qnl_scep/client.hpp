#pragma once
// The SCEP client: one small object naming the CA's endpoint, the three HTTP operations of
// RFC 8894 that the client uses and the enrollment that runs them.
//
//   auto client = qnl_scep::ScepClient::create("https://ca.example/scep");
//   auto caps = co_await qnl_scep::get_ca_caps(*client);        // GET ?operation=GetCACaps
//   if (caps && caps->supports_post) ...
//   auto ca = co_await qnl_scep::get_ca_cert(*client);          // GET ?operation=GetCACert
//
// Every request is made on an HTTP client built for it alone (connect 10 s, whole request 30 s,
// reply bodies up to 4 MiB); nothing is retried and nothing is kept between operations.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/der.hpp"
#include "qnl_net/url.hpp"
#include "foundation/crypto_providers.hpp"
#include "qnl_scep/error.hpp"

namespace qnl_scep {

template <class T>
using ScepResult = std::expected<T, ScepError>;

inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::seconds kRequestTimeout{30};
inline constexpr std::size_t kMaxReplyBody = 4 * 1024 * 1024;
inline constexpr std::string_view kPkiMessageContentType = "application/x-pki-message";

struct ScepClient {
  // The CA's SCEP endpoint (http or https), used unchanged but for the query pair added.
  qnl_net::Url base_url;
  // DER of one certificate trusted beside the system's roots.
  std::optional<foundation::Bytes> extra_root_cert;

  // Fails with Other "invalid SCEP URL: ..." for a text that is not an absolute http(s) URL.
  static ScepResult<ScepClient> create(std::string_view url, std::optional<foundation::Bytes> extra_root_cert = {});

  // `base_url` with "operation=<name>" appended to its query ("&" after an existing query, "?"
  // otherwise); the path is never changed.
  qnl_net::Url operation_url(std::string_view operation) const;
};

// The capability lines of a GetCACaps reply (see ScepCaps).
ScepCaps parse_ca_caps(std::string_view text);

foundation::Task<ScepResult<ScepCaps>> get_ca_caps(const ScepClient& client);
// The reply body unchanged.
foundation::Task<ScepResult<foundation::Bytes>> get_ca_cert(const ScepClient& client);
// POSTs a SCEP message (DER, as it is) and answers the reply body.
foundation::Task<ScepResult<foundation::Bytes>> post_pki_operation(const ScepClient& client,
                                                                    foundation::ByteView message);

}  // namespace qnl_scep
