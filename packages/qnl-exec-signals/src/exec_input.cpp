// Reading the executable of an exec event: the capped read for the layers that scan its bytes,
// and the streamed digest of the whole file. Both run their file work on the blocking pool and
// never fail toward their caller.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "qnl_aws_lc_prov/digest_stream.hpp"
#include "qnl_exec_signals/exec_input.hpp"
#include "qnl_runtime/runtime.hpp"
#include "proxy_utils/log.hpp"

namespace qnl_exec_signals {

namespace {

namespace plog = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_exec_signals::input";

// The path's text with every byte that is not part of valid UTF-8 shown as U+FFFD.
std::string lossy(const std::filesystem::path& p) {
  const std::string& s = p.native();
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n != 0 && i + n <= s.size() && qnl_wire::valid_utf8(std::string_view(s).substr(i, n))) {
      out.append(s, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string os_error_text(int err) {
  return std::error_code(err, std::system_category()).message() + " (os error " + std::to_string(err) + ")";
}

// A file opened read-only, closed on every path out.
class Fd {
 public:
  explicit Fd(const std::filesystem::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to `want` bytes into `out`; the count read (0 at end of file), or -errno.
long read_some(int fd, std::uint8_t* out, std::size_t want) {
  while (true) {
    ssize_t n = ::read(fd, out, want);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -errno;
  }
}

struct CappedOutcome {
  enum class Stage { Done, Open, Read } stage = Stage::Done;
  std::string error;
  std::vector<std::uint8_t> bytes;
};

CappedOutcome read_capped_blocking(const std::filesystem::path& path, std::uint64_t cap) {
  Fd fd(path);
  if (fd.get() < 0) return {CappedOutcome::Stage::Open, os_error_text(errno), {}};
  CappedOutcome out;
  out.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cap, 1 << 20)));
  std::uint8_t chunk[kDigestChunk];
  while (out.bytes.size() < cap) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, cap - out.bytes.size()));
    long n = read_some(fd.get(), chunk, want);
    if (n < 0) return {CappedOutcome::Stage::Read, os_error_text(static_cast<int>(-n)), {}};
    if (n == 0) break;
    out.bytes.insert(out.bytes.end(), chunk, chunk + n);
  }
  return out;
}

struct DigestOutcome {
  bool readable = false;
  std::string read_error;
  std::expected<Sha256, std::string> digest = std::unexpected(std::string());
};

// The failure of the digest operation itself, its cause after ": ".
std::string digest_failed(const foundation::CryptoError& e) { return "SHA-256 digest failed: " + to_string(e); }

std::expected<Sha256, std::string> finish(qnl_aws_lc_prov::DigestStream&& s) {
  auto d = std::move(s).finish();
  if (!d) return std::unexpected(digest_failed(d.error()));
  if (d->bytes.size() != 32) return std::unexpected(std::string("SHA-256 digest was not 32 bytes"));
  Sha256 out;
  std::copy(d->bytes.begin(), d->bytes.end(), out.begin());
  return out;
}

// The digest of everything `read` yields (chunks of at most 64 KiB), or why not.
template <class Read>
DigestOutcome digest_chunks(Read&& read) {
  DigestOutcome out;
  auto stream = qnl_aws_lc_prov::DigestStream::start(foundation::DigestAlgorithm::Sha256);
  std::uint8_t chunk[kDigestChunk];
  std::string digest_error;
  while (true) {
    long n = read(chunk);
    if (n < 0) {
      out.read_error = os_error_text(static_cast<int>(-n));
      return out;
    }
    if (n == 0) break;
    if (stream && digest_error.empty()) {
      if (auto u = stream->update(foundation::ByteView(chunk, static_cast<std::size_t>(n))); !u)
        digest_error = digest_failed(u.error());
    }
  }
  out.readable = true;
  if (!stream) {
    out.digest = std::unexpected(digest_failed(stream.error()));
  } else if (!digest_error.empty()) {
    out.digest = std::unexpected(digest_error);
  } else {
    out.digest = finish(std::move(*stream));
  }
  return out;
}

DigestOutcome digest_file_blocking(const std::filesystem::path& path) {
  Fd fd(path);
  if (fd.get() < 0) {
    DigestOutcome out;
    out.read_error = os_error_text(errno);
    return out;
  }
  return digest_chunks([&](std::uint8_t* chunk) { return read_some(fd.get(), chunk, kDigestChunk); });
}

}  // namespace

std::string path_display(const ExecutableRef& e) {
  if (const auto* text = std::get_if<std::string>(&e.v)) return *text;
  const std::string& s = std::get<std::filesystem::path>(e.v).native();
  return qnl_wire::valid_utf8(s) ? s : std::string("<non-utf8 path>");
}

Task<std::optional<SharedBytes>> read_capped(const BinarySource& source, std::uint64_t cap) {
  if (const auto* k = std::get_if<BinarySource::FromKernelFd>(&source.v)) co_return k->bytes;
  if (const auto* u = std::get_if<BinarySource::Unavailable>(&source.v)) {
    TLOG_DEBUG(kTarget, "Binary source unavailable", plog::field("reason", u->reason));
    co_return std::nullopt;
  }
  const std::filesystem::path path = std::get<BinarySource::Path>(source.v).path;
  CappedOutcome out;
  try {
    auto job = [path, cap] { return read_capped_blocking(path, cap); };
    auto task = qnl_runtime::spawn_blocking(std::move(job));
    out = co_await std::move(task);
  } catch (...) {
    out = CappedOutcome{CappedOutcome::Stage::Open, "background task failed", {}};
  }
  if (out.stage == CappedOutcome::Stage::Open) {
    TLOG_DEBUG(kTarget, "Could not open binary path for capped read", plog::field("path", lossy(path)),
               plog::error(out.error));
    co_return std::nullopt;
  }
  if (out.stage == CappedOutcome::Stage::Read) {
    TLOG_DEBUG(kTarget, "Could not read capped binary bytes from path", plog::field("path", lossy(path)),
               plog::error(out.error));
    co_return std::nullopt;
  }
  co_return std::make_shared<const std::vector<std::uint8_t>>(std::move(out.bytes));
}

Task<StreamedDigest> digest_whole(const BinarySource& source) {
  if (const auto* u = std::get_if<BinarySource::Unavailable>(&source.v)) {
    TLOG_DEBUG(kTarget, "Binary source unavailable", plog::field("reason", u->reason));
    co_return StreamedDigest{};
  }
  DigestOutcome out;
  if (const auto* k = std::get_if<BinarySource::FromKernelFd>(&source.v)) {
    SharedBytes bytes = k->bytes ? k->bytes : std::make_shared<const std::vector<std::uint8_t>>();
    std::size_t at = 0;
    out = digest_chunks([&](std::uint8_t* chunk) {
      std::size_t n = std::min(kDigestChunk, bytes->size() - at);
      std::copy_n(bytes->data() + at, n, chunk);
      at += n;
      return static_cast<long>(n);
    });
    co_return StreamedDigest{true, std::move(out.digest)};
  }
  const std::filesystem::path path = std::get<BinarySource::Path>(source.v).path;
  try {
    auto job = [path] { return digest_file_blocking(path); };
    auto task = qnl_runtime::spawn_blocking(std::move(job));
    out = co_await std::move(task);
  } catch (...) {
    out = DigestOutcome{false, "background task failed", std::unexpected(std::string())};
  }
  if (!out.readable) {
    TLOG_DEBUG(kTarget, "Could not read binary bytes from path", plog::field("path", lossy(path)),
               plog::error(out.read_error));
    co_return StreamedDigest{};
  }
  co_return StreamedDigest{true, std::move(out.digest)};
}

}  // namespace qnl_exec_signals
