#pragma once
// A software digest fed in pieces, for inputs too large to hold at once (a file hashed chunk by
// chunk). Same algorithms and failures as `digest_bytes`:
//
//   auto s = qnl_aws_lc_prov::DigestStream::start(foundation::DigestAlgorithm::Sha256);
//   while (reading) if (auto u = s->update(chunk); !u) return u.error();
//   auto digest = std::move(*s).finish();   // DigestValue, the same as digest_bytes over it all

#include <memory>

#include "foundation/crypto_providers.hpp"

namespace qnl_aws_lc_prov {

class DigestStream {
 public:
  // Fails with UnsupportedDigest (kind Digest) outside SHA-1 and SHA-2.
  static foundation::CryptoResult<DigestStream> start(foundation::DigestAlgorithm algorithm);
  foundation::CryptoResult<void> update(foundation::ByteView piece);
  foundation::CryptoResult<foundation::DigestValue> finish() &&;

  DigestStream(DigestStream&&) noexcept;
  DigestStream& operator=(DigestStream&&) noexcept;
  ~DigestStream();

 private:
  struct State;
  explicit DigestStream(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace qnl_aws_lc_prov
