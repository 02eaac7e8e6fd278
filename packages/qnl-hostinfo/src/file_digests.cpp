#include "qnl_hostinfo/file_digests.hpp"

#include "qnl_aws_lc_prov/digest_stream.hpp"

namespace qnl_hostinfo {

namespace {

class SoftwareSink final : public StreamDigests::Sink {
 public:
  explicit SoftwareSink(qnl_aws_lc_prov::DigestStream s) : s_(std::move(s)) {}
  foundation::CryptoResult<void> update(foundation::ByteView piece) override { return s_.update(piece); }
  foundation::CryptoResult<foundation::DigestValue> finish() override { return std::move(s_).finish(); }

 private:
  qnl_aws_lc_prov::DigestStream s_;
};

class SoftwareStreams final : public StreamDigests {
 public:
  foundation::CryptoResult<std::unique_ptr<Sink>> start(foundation::DigestAlgorithm algorithm) const override {
    auto s = qnl_aws_lc_prov::DigestStream::start(algorithm);
    if (!s) return std::unexpected(std::move(s.error()));
    return std::make_unique<SoftwareSink>(std::move(*s));
  }
};

}  // namespace

std::shared_ptr<const StreamDigests> software_stream_digests() {
  static auto provider = std::make_shared<const SoftwareStreams>();
  return provider;
}

std::expected<StreamedFile, StreamFailure> stream_file(qnl_platform::FileReader& reader,
                                                       std::span<const foundation::DigestAlgorithm> algorithms,
                                                       const StreamDigests& digests,
                                                       const std::function<void(foundation::ByteView)>& observer) {
  auto digest_failure = [](foundation::DigestAlgorithm a, const foundation::CryptoError& e) {
    return std::unexpected(StreamFailure{StreamFailure::Kind::Digest, 0, a, foundation::to_string(e)});
  };
  std::vector<std::unique_ptr<StreamDigests::Sink>> sinks;
  for (auto a : algorithms) {
    auto sink = digests.start(a);
    if (!sink) return digest_failure(a, sink.error());
    sinks.push_back(std::move(*sink));
  }
  StreamedFile out;
  std::vector<std::uint8_t> buf(kFileChunkBytes);
  for (;;) {
    std::size_t got = 0;
    if (auto rc = reader.read(buf.data(), buf.size(), &got); rc != qnl_platform::win32::kSuccess)
      return std::unexpected(StreamFailure{StreamFailure::Kind::Read, rc, {}, {}});
    if (got == 0) break;
    foundation::ByteView piece(buf.data(), got);
    out.size += got;
    for (std::size_t i = 0; i < sinks.size(); ++i)
      if (auto u = sinks[i]->update(piece); !u) return digest_failure(algorithms[i], u.error());
    if (observer) observer(piece);
  }
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    auto d = sinks[i]->finish();
    if (!d) return digest_failure(algorithms[i], d.error());
    out.digests.push_back(std::move(*d));
  }
  return out;
}

HostCollectorError io_error(qnl_platform::win32::Status status) {
  return HostCollectorError::io(qnl_error::Error(qnl_platform::win32::system_error_text(status)));
}

HostCollectorError io_error(std::string message) { return HostCollectorError::io(qnl_error::Error(std::move(message))); }

}  // namespace qnl_hostinfo
