#include "qnl_wbcl/streaming.hpp"

#include "proxy_utils/log.hpp"

namespace qnl_wbcl {

namespace {
namespace log = proxy_utils::log;
namespace win32 = qnl_platform::win32;

class FileStream final : public RecordSource {
 public:
  FileStream(qnl_platform::Files& files, std::vector<std::string> paths) : files_(files), paths_(std::move(paths)) {}

  std::optional<WbclItem> next() override {
    while (!finished_) {
      if (current_) {
        if (auto item = current_->next()) return item;
        current_.reset();  // closes the file
      }
      if (index_ >= paths_.size()) return std::nullopt;
      const std::string& path = paths_[index_++];
      std::unique_ptr<qnl_platform::FileReader> file;
      if (auto rc = files_.open_file(path, &file); rc != 0) {
        finished_ = true;
        return WbclItem(std::unexpected(WbclError::io({false, io_error_text(rc)})));
      }
      current_ = std::make_unique<WbclRecordStream>(file_source(std::move(file)));
    }
    return std::nullopt;
  }

 private:
  qnl_platform::Files& files_;
  std::vector<std::string> paths_;
  std::size_t index_ = 0;
  std::unique_ptr<WbclRecordStream> current_;
  bool finished_ = false;
};

}  // namespace

std::expected<std::optional<std::vector<std::uint8_t>>, std::string> read_registry_wbcl(
    qnl_platform::Registry& registry) {
  constexpr const char16_t* kKey = u"SYSTEM\\CurrentControlSet\\Control\\IntegrityServices";
  std::uint32_t size = 0;
  registry.get_value(win32::kHkeyLocalMachine, kKey, u"WBCL", win32::kRrfRtRegBinary, nullptr, nullptr, &size);
  if (size == 0) return std::nullopt;
  std::vector<std::uint8_t> buf(size, 0);
  std::uint32_t got = size;
  if (registry.get_value(win32::kHkeyLocalMachine, kKey, u"WBCL", win32::kRrfRtRegBinary, nullptr, buf.data(), &got) !=
      0)
    return std::unexpected(std::string("RegGetValueW failed to read data"));
  buf.resize(std::min(size, got));
  return buf;
}

std::unique_ptr<RecordSource> stream_wbcl_files(qnl_platform::Files& files, std::vector<std::string> paths) {
  return std::make_unique<FileStream>(files, std::move(paths));
}

std::expected<std::unique_ptr<RecordSource>, std::string> stream_wbcl_records(qnl_platform::Machine& machine,
                                                                              const std::string& dir,
                                                                              const BootSelector& selector,
                                                                              const BootScope& scope) {
  TLOG_INFO("qnl_wbcl::streaming", "Streaming WBCL records", log::field("boot", debug_text(selector)),
            log::field("scope", debug_text(scope)));
  if (const auto* current = std::get_if<BootSelector::CurrentBoot>(&selector)) {
    auto bytes = read_registry_wbcl(machine.registry());
    if (bytes && *bytes) return std::unique_ptr<RecordSource>(std::make_unique<WbclRecordStream>(memory_source(std::move(**bytes))));
    if (!current->fallback_to_latest)
      return std::unexpected(std::string("BootSelector::CurrentBoot is unavailable (registry WBCL not found)"));
  }
  if (const auto* custom = std::get_if<BootSelector::CustomFiles>(&selector))
    return stream_wbcl_files(machine.files(), custom->paths);
  auto files = resolve_wbcl_files(machine.files(), dir, selector, scope);
  if (!files) return std::unexpected(std::move(files.error()));
  return stream_wbcl_files(machine.files(), std::move(*files));
}

std::expected<std::unique_ptr<RecordSource>, std::string> stream_current_boot_wbcl(qnl_platform::Machine& machine,
                                                                                   const std::string& dir) {
  return stream_wbcl_records(machine, dir, BootSelector::CurrentBoot{true}, BootScope::CompleteChain{});
}

}  // namespace qnl_wbcl
