#pragma once
// The ACME (RFC 8555) protocol client. One use, end to end:
//
//   // The HTTP client: HTTPS with the system trust store (or `net_acme_http_client` with the one
//   // root a private CA needs).
//   auto http = brevane::default_acme_http_client();
//
//   // The account key is the caller's: any JwsSigner giving JWK-form headers, with its JWK.
//   brevane::AccountKey key{signer, brevane::JwsAlgorithm::Es256, "acme-account-<uuid>"};
//   brevane::NewAccountRequest request{{}, /*terms_of_service_agreed=*/true, /*only_return_existing=*/false};
//   std::optional<brevane::EabKey> eab;   // or EabKey(key_id, hmac_key) when the CA asks for a binding
//   auto account = co_await brevane::AcmeAccount::create_with_signer(
//       std::move(request), directory_url, signer_jwk, std::move(eab), key, std::move(*http));
//   if (!account) co_return std::unexpected(account.error());      // AcmeError: "API error: ..." and so on
//   store(account->url());
//
//   // A later step re-attaches the stored account and reopens its order.
//   auto again = co_await brevane::AcmeAccount::attach_signer(url, key, directory_url, std::move(http2));
//   auto order = co_await again->load_order(order_url);             // AcmeOrder: state and next nonce
//
// Layers, bottom up: types.hpp (every wire record, declared once), jws.hpp (the signed envelope),
// client.hpp (HTTP client interface, directory, nonces, signed POST with its bad-nonce retry,
// reply readers), account.hpp (accounts), order.hpp (orders). error.hpp is the error kind of all.

#include "brevane/account.hpp"
#include "brevane/client.hpp"
#include "brevane/error.hpp"
#include "brevane/jws.hpp"
#include "brevane/order.hpp"
#include "brevane/types.hpp"
