#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "internal.hpp"
#include "qnl_platform/paths.hpp"
#include "qnl_platform/private_files.hpp"
#include "proxy_utils/logging.hpp"
#include "proxy_utils/runtime_log.hpp"
#include "sinks.hpp"

namespace proxy_utils {

// ---- console ----------------------------------------------------------------------------------

namespace {
class ConsoleSink : public log::Sink {
 public:
  ConsoleSink(std::FILE* stream, LogFormat format, bool color)
      : stream_(stream), format_(format), color_(color) {}
  void write(const log::Event& e) override {
    auto now = std::chrono::system_clock::now();
    std::string line = format_ == LogFormat::Json ? format_json_line(e, now)
                                                  : format_text_line(e, now, color_);
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stream_);
    std::fflush(stream_);
  }

 private:
  std::FILE* stream_;
  LogFormat format_;
  bool color_;
  std::mutex mutex_;
};
}  // namespace

std::shared_ptr<log::Sink> console_sink(std::FILE* stream, LogFormat format, bool color) {
  return std::make_shared<ConsoleSink>(stream, format, color);
}

// ---- rolling file writer ----------------------------------------------------------------------

struct FileWriter::State {
  std::filesystem::path dir;
  std::string name;
  std::mutex mutex;
  std::condition_variable cv;
  std::condition_variable idle;
  std::deque<std::string> queue;
  bool stop = false;
  bool busy = false;
  std::atomic<std::uint64_t> dropped{0};
  std::thread thread;
  int fd = -1;
  std::string open_name;
  std::string refused_name;  // the file last refused, said once

  static constexpr std::size_t kCapacity = 128000;

  bool push(std::string line) {
    {
      std::lock_guard lock(mutex);
      if (stop || queue.size() >= kCapacity) {
        ++dropped;
        return false;
      }
      queue.push_back(std::move(line));
    }
    cv.notify_one();
    return true;
  }

  // Opens (or switches to) the file of the current UTC day, appending.
  bool open_for(std::chrono::system_clock::time_point now) {
    auto file = log_file_name(name, now);
    if (fd >= 0 && file == open_name) return true;
    if (fd >= 0) ::close(fd);
    fd = -1;
    auto path = dir / file;
    // Never through a link or into a file of someone else: a planted name is refused, and said so.
    auto opened = qnl_platform::open_private_file(path, O_WRONLY | O_APPEND, true);
    if (!opened && opened.error() == std::errc::no_such_file_or_directory) {
      if (!qnl_platform::create_private_dirs(dir)) opened = qnl_platform::open_private_file(path, O_WRONLY | O_APPEND, true);
    }
    if (!opened) {
      if (refused_name != file) {
        refused_name = file;
        std::fprintf(stderr, "Failed to open log file %s: %s\n", path.c_str(), opened.error().message().c_str());
      }
      open_name.clear();
      return false;
    }
    fd = *opened;
    open_name = file;
    return true;
  }

  void run() {
    log::set_thread_name("log-writer");
    std::unique_lock lock(mutex);
    while (true) {
      cv.wait(lock, [&] { return stop || !queue.empty(); });
      if (queue.empty() && stop) break;
      std::deque<std::string> batch;
      batch.swap(queue);
      busy = true;
      lock.unlock();
      if (open_for(std::chrono::system_clock::now())) {
        for (const auto& line : batch) {
          const char* p = line.data();
          std::size_t left = line.size();
          while (left > 0) {
            auto n = ::write(fd, p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
          }
        }
      } else {
        dropped += batch.size();
      }
      lock.lock();
      busy = false;
      idle.notify_all();
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
    busy = false;
    idle.notify_all();
  }
};

FileWriter::FileWriter(std::shared_ptr<State> st) : st_(std::move(st)) {}

FileWriter::~FileWriter() {
  {
    std::unique_lock lock(st_->mutex);
    st_->stop = true;
  }
  st_->cv.notify_all();
  if (st_->thread.joinable()) {
    // Give the writer a second to drain; it is detached after that so the caller never hangs.
    std::unique_lock lock(st_->mutex);
    bool done = st_->idle.wait_for(lock, std::chrono::seconds(1),
                                   [&] { return st_->queue.empty() && !st_->busy; });
    lock.unlock();
    if (done) {
      st_->thread.join();
    } else {
      st_->thread.detach();
    }
  }
}

std::uint64_t FileWriter::dropped() const { return st_->dropped.load(); }

void FileWriter::flush() {
  std::unique_lock lock(st_->mutex);
  st_->idle.wait(lock, [&] { return st_->queue.empty() && !st_->busy; });
}

namespace {
class FileSink : public log::Sink {
 public:
  FileSink(std::shared_ptr<FileWriter::State> st, LogFormat format, bool color)
      : st_(std::move(st)), format_(format), color_(color) {}
  void write(const log::Event& e) override {
    auto now = std::chrono::system_clock::now();
    st_->push(format_ == LogFormat::Json ? format_json_line(e, now)
                                         : format_text_line(e, now, color_));
  }

 private:
  std::shared_ptr<FileWriter::State> st_;
  LogFormat format_;
  bool color_;
};
}  // namespace

std::expected<std::pair<std::shared_ptr<log::Sink>, std::unique_ptr<FileWriter>>, FailureCode>
rolling_file_sink(const LoggingConfig& config) {
  std::optional<std::filesystem::path> dir = config.log_dir;
  if (!dir) dir = default_log_dir();
  if (!dir) return std::unexpected(FailureCode{3});
  if (auto ec = qnl_platform::create_private_dirs(*dir)) {
    std::fprintf(stderr, "Failed to create log directory %s: %s\n", dir->c_str(),
                 ec.message().c_str());
    return std::unexpected(FailureCode{3});
  }
  auto st = std::make_shared<FileWriter::State>();
  st->dir = *dir;
  st->name = config.name;
  if (!st->open_for(std::chrono::system_clock::now())) return std::unexpected(FailureCode{3});
  st->thread = std::thread([st] { st->run(); });
  bool color = config.format != LogFormat::Json && config.color == LogColor::Always;
  auto sink = std::make_shared<FileSink>(st, config.format, color);
  return std::pair{std::shared_ptr<log::Sink>(sink), std::make_unique<FileWriter>(st)};
}

// ---- runtime-log capture ----------------------------------------------------------------------

namespace {
qnl_runtime::BroadcastSender<RuntimeLogEntry>& runtime_queue() {
  static qnl_runtime::BroadcastSender<RuntimeLogEntry> q =
      qnl_runtime::broadcast<RuntimeLogEntry>(kRuntimeLogCapacity);
  return q;
}
std::atomic<std::uint64_t> next_seq{1};

class RuntimeLogSink : public log::Sink {
 public:
  void write(const log::Event& e) override {
    auto text = render_runtime_text(e);
    if (text.empty()) return;
    RuntimeLogEntry entry;
    entry.seq = next_seq.fetch_add(1);
    entry.ts = std::chrono::system_clock::now();
    entry.level = std::string(log::level_lower(e.level));
    entry.target = std::string(e.target);
    entry.message = std::move(text);
    runtime_queue().send(std::move(entry));
  }
};
}  // namespace

std::shared_ptr<log::Sink> runtime_log_sink() { return std::make_shared<RuntimeLogSink>(); }

qnl_runtime::BroadcastReceiver<RuntimeLogEntry> subscribe_runtime_logs() {
  return runtime_queue().subscribe();
}

}  // namespace proxy_utils
