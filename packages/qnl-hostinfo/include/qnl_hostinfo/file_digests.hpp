#pragma once
// Digests of a whole file computed while it is read in 64 KiB pieces, so that a file of any size
// is hashed in bounded memory:
//
//   auto r = stream_file(*reader, {{DigestAlgorithm::Sha256}}, *software_stream_digests());
//   // r->size: bytes read; r->digests: one DigestValue per algorithm, in the order asked
//
// An observer sees every piece as it passes (the contents collector keeps the head or the tail).
// The digests come from a `StreamDigests` provider: the software provider's streams in the
// system, another one in tests.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/crypto_providers.hpp"
#include "qnl_hostinfo/error.hpp"
#include "qnl_platform/machine.hpp"

namespace qnl_hostinfo {

inline constexpr std::size_t kFileChunkBytes = 64 * 1024;

// A digest provider for contents fed in pieces.
class StreamDigests {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual foundation::CryptoResult<void> update(foundation::ByteView piece) = 0;
    virtual foundation::CryptoResult<foundation::DigestValue> finish() = 0;
  };
  virtual ~StreamDigests() = default;
  // Fails for an algorithm the provider does not compute.
  virtual foundation::CryptoResult<std::unique_ptr<Sink>> start(foundation::DigestAlgorithm algorithm) const = 0;
};

// The software provider's streams (SHA-1 and SHA-2; others fail with its UnsupportedDigest).
std::shared_ptr<const StreamDigests> software_stream_digests();

struct StreamedFile {
  std::uint64_t size = 0;
  std::vector<foundation::DigestValue> digests;  // in the order of the algorithms asked
};

struct StreamFailure {
  enum class Kind : std::uint8_t { Read, Digest };
  Kind kind = Kind::Read;
  qnl_platform::win32::Status status = 0;  // Read: the failed read's code
  foundation::DigestAlgorithm algorithm = foundation::DigestAlgorithm::None;  // Digest
  std::string provider_text;                                              // Digest: the provider's error
};

// Reads `reader` to its end once, feeding every digest and the observer. Every digest is started
// before the first read, so an algorithm the provider lacks fails before any byte is read (the
// first such algorithm of the list).
std::expected<StreamedFile, StreamFailure> stream_file(qnl_platform::FileReader& reader,
                                                       std::span<const foundation::DigestAlgorithm> algorithms,
                                                       const StreamDigests& digests,
                                                       const std::function<void(foundation::ByteView)>& observer = {});

// An I/O error of the collector from a Win32 code, with the code's system text.
HostCollectorError io_error(qnl_platform::win32::Status status);
// An I/O error with a message of its own (the code's text dropped).
HostCollectorError io_error(std::string message);

}  // namespace qnl_hostinfo
