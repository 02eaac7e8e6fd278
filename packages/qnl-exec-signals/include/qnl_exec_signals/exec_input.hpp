#pragma once
// One exec event as the engine sees it, and where the executable's bytes come from.
//
//   ExecInput in;
//   in.executable = ExecutableRef::resolved("/usr/bin/curl");
//   in.args = {"-c", "curl"};
//   in.binary = BinarySource::path("/usr/bin/curl");
//   in.kind = ExecEventKind::pre_exec_hook(std::nullopt, std::chrono::milliseconds(5));
//
// The readers never fail toward their caller: a failure is logged at DEBUG (target
// `qnl_exec_signals::input`) and gives no bytes. The capped read takes at most `cap` bytes of a
// file and never a prefix of a read that failed part-way; bytes carried with the event are taken
// whole. The whole-file digest streams the file (64 KiB at a time) instead of holding it.

#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qnl_posture_evidence/host_config_records.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_exec_signals {

template <class T = void>
using Task = boost::asio::awaitable<T>;

// Bytes shared by reference count, never changed.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
using Sha256 = std::array<std::uint8_t, 32>;

// A resolved path, or a command text that was not resolved to one.
struct ExecutableRef {
  std::variant<std::filesystem::path, std::string> v;
  static ExecutableRef resolved(std::filesystem::path p) { return {std::move(p)}; }
  static ExecutableRef unresolved(std::string text) { return {std::move(text)}; }
  bool is_resolved() const { return v.index() == 0; }
};

struct ExecEventKind {
  // Can still be stopped; carries the time left to answer.
  struct PreExecHook {
    std::optional<std::uint32_t> pid;
    std::chrono::nanoseconds deadline{0};
  };
  struct PostExecNotify {
    std::uint32_t pid = 0;
  };
  struct PolicyQuery {};
  std::variant<PreExecHook, PostExecNotify, PolicyQuery> v = PolicyQuery{};

  static ExecEventKind pre_exec_hook(std::optional<std::uint32_t> pid, std::chrono::nanoseconds deadline) {
    return {PreExecHook{pid, deadline}};
  }
  static ExecEventKind post_exec_notify(std::uint32_t pid) { return {PostExecNotify{pid}}; }
  static ExecEventKind policy_query() { return {PolicyQuery{}}; }
  bool is_pre_exec_hook() const { return v.index() == 0; }
  // The process the event is about: a pre-exec hook's optional pid, a post-exec notification's
  // pid; a policy query has none.
  std::optional<std::uint32_t> pid() const {
    if (const auto* h = std::get_if<PreExecHook>(&v)) return h->pid;
    if (const auto* n = std::get_if<PostExecNotify>(&v)) return n->pid;
    return std::nullopt;
  }
  // Only a pre-exec hook event has one.
  std::optional<std::chrono::nanoseconds> deadline() const {
    if (const auto* h = std::get_if<PreExecHook>(&v)) return h->deadline;
    return std::nullopt;
  }
};

struct BinarySource {
  struct FromKernelFd {
    SharedBytes bytes;
  };
  struct Path {
    std::filesystem::path path;
  };
  struct Unavailable {
    std::string reason;
  };
  std::variant<FromKernelFd, Path, Unavailable> v = Unavailable{};

  static BinarySource from_kernel_fd(SharedBytes b) { return {FromKernelFd{std::move(b)}}; }
  static BinarySource path(std::filesystem::path p) { return {Path{std::move(p)}}; }
  static BinarySource unavailable(std::string reason) { return {Unavailable{std::move(reason)}}; }
};

struct ParentProcess {
  std::uint32_t pid = 0;
};

struct ExecInput {
  ExecutableRef executable = ExecutableRef::unresolved("");
  std::vector<std::string> args;
  std::optional<ParentProcess> parent;
  BinarySource binary;
  ExecEventKind kind;
  qnl_posture_evidence::PlatformId uid;
  qnl_wire::UtcTimestamp timestamp;
};

// The text of an executable in logs and messages: an unresolved text unchanged, a resolved path
// as its text, or "<non-utf8 path>".
std::string path_display(const ExecutableRef& e);

// At most the first `cap` bytes of a file (bytes carried with the event: all of them), or nothing.
Task<std::optional<SharedBytes>> read_capped(const BinarySource& source, std::uint64_t cap);

// The SHA-256 of the whole executable, read in chunks on the blocking pool. `readable` is false
// when the bytes could not be had (nothing hashed); `digest` then holds nothing useful. A digest
// failure after a complete read is the digest's error text.
struct StreamedDigest {
  bool readable = false;
  std::expected<Sha256, std::string> digest = std::unexpected(std::string());
};
Task<StreamedDigest> digest_whole(const BinarySource& source);

// Bytes read per step of the streamed digest.
inline constexpr std::size_t kDigestChunk = 64 * 1024;

}  // namespace qnl_exec_signals
