// Section extraction for the YARA layer: by seeking in the executable's file, and from bytes
// already in memory.
#include "qnl_exec_signals/sections.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <string_view>
#include <system_error>

#include "proxy_utils/log.hpp"
#include "qnl_binfmt/sections.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/utf8_lossy.hpp"

namespace qnl_exec_signals {

namespace {

namespace plog = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_exec_signals::elf_sections";
constexpr std::string_view kLayerTarget = "qnl_exec_signals::layers::yara";

constexpr std::array<std::string_view, 5> kElfNames{".text", ".data", ".rodata", ".dynstr", ".gnu.version_r"};
constexpr std::array<std::string_view, 4> kPeNames{".text", ".rdata", ".data", ".rsrc"};

template <std::size_t N>
bool wanted(const std::array<std::string_view, N>& names, std::string_view name) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

bool has_elf_magic(std::span<const std::uint8_t> b) {
  return b.size() >= 4 && b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F';
}
bool has_mz(std::span<const std::uint8_t> b) { return b.size() >= 2 && b[0] == 'M' && b[1] == 'Z'; }

std::string os_error_text(int err) {
  return std::error_code(err, std::system_category()).message() + " (os error " + std::to_string(err) + ")";
}

std::string path_text(const std::filesystem::path& p) {
  const std::string& s = p.native();
  return qnl_wire::utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// A file opened read-only, read at offsets.
class FileSource final : public qnl_binfmt::Source {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  std::uint64_t size() const override { return UINT64_MAX; }  // reads tell where the file ends
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return std::unexpected(os_error_text(EINVAL));
    while (true) {
      ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
  }
  // Reads exactly out.size() bytes at `offset`: "" on success, else why not.
  std::string read_exact(std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t have = 0;
    while (have < out.size()) {
      auto got = read_at(offset + have, out.subspan(have));
      if (!got) return got.error();
      if (*got == 0) return "failed to fill whole buffer";
      have += *got;
    }
    return {};
  }

 private:
  int fd_;
};

// One wanted section read into `out` at most `length` bytes; a failed seek or read leaves `out`
// as it was and is logged with the format's texts.
void take_section(FileSource& file, std::vector<std::uint8_t>& out, std::string_view format, const std::string& name,
                  std::uint64_t offset, std::uint64_t length) {
  if (offset > static_cast<std::uint64_t>(LLONG_MAX)) {
    TLOG_DEBUG(kTarget, std::string(format) + " section seek failed — skipping", plog::field("section", name),
               plog::error(os_error_text(EINVAL)));
    return;
  }
  const std::size_t before = out.size();
  out.resize(before + static_cast<std::size_t>(length));
  std::string err = file.read_exact(offset, std::span(out).subspan(before));
  if (!err.empty()) {
    out.resize(before);
    TLOG_DEBUG(kTarget, std::string(format) + " section read failed — skipping", plog::field("section", name),
               plog::error(std::move(err)));
    return;
  }
  TLOG_TRACE(kTarget, std::string(format) + " section extracted via seek", plog::field("section", name),
             plog::field("bytes", length));
}

std::uint64_t length_for(std::uint64_t size, std::uint64_t collected) {
  return std::min({size, kSectionReadCap, kSectionTotalCap - collected});
}

std::optional<std::vector<std::uint8_t>> finish(std::vector<std::uint8_t> out, std::string_view format) {
  if (out.empty()) return std::nullopt;
  TLOG_DEBUG(kTarget, std::string(format) + " seek-based section extraction complete",
             plog::field("total_bytes", out.size()));
  return out;
}

std::optional<std::vector<std::uint8_t>> elf_from_file(FileSource& file) {
  auto table = qnl_binfmt::read_elf_section_table(file);
  if (!table) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (const auto& e : table->entries) {
    if (e.size == 0 || out.size() >= kSectionTotalCap) continue;
    auto name = qnl_binfmt::section_name(table->names, e.name);
    if (!name || !wanted(kElfNames, *name)) continue;
    take_section(file, out, "ELF", *name, e.offset, length_for(e.size, out.size()));
  }
  return finish(std::move(out), "ELF");
}

std::optional<std::vector<std::uint8_t>> pe_from_file(FileSource& file) {
  auto table = qnl_binfmt::read_pe_sections(file);
  if (!table) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (const auto& s : *table) {
    if (out.size() >= kSectionTotalCap) break;
    if (!wanted(kPeNames, s.name) || s.raw_size == 0 || s.raw_offset == 0) continue;
    take_section(file, out, "PE", s.name, s.raw_offset, length_for(s.raw_size, out.size()));
  }
  return finish(std::move(out), "PE");
}

// The in-memory pass over one format's sections: (name, offset, size) in table order.
template <class Entries>
std::optional<std::vector<std::uint8_t>> concat_inside(std::span<const std::uint8_t> bytes, const Entries& entries,
                                                       std::string_view format) {
  std::vector<std::uint8_t> out;
  for (const auto& [name, offset, size] : entries) {
    // offset + size, saturating: past the end of the bytes when it overflows.
    if (size == 0 || offset > bytes.size() || size > bytes.size() - offset) continue;
    TLOG_TRACE(kTarget, std::string(format) + " section extracted", plog::field("section", name),
               plog::field("bytes", size));
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
  }
  if (out.empty()) return std::nullopt;
  TLOG_DEBUG(kTarget, std::string(format) + " section-aware scan: extracted relevant sections",
             plog::field("total_bytes", out.size()), plog::field("original_bytes", bytes.size()));
  return out;
}

struct Named {
  std::string name;
  std::uint64_t offset;
  std::uint64_t size;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> scan_binary_sections(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) return std::nullopt;
  qnl_binfmt::MemorySource src(bytes);
  std::vector<Named> entries;
  if (has_elf_magic(bytes)) {
    auto img = qnl_binfmt::read_elf(src);
    if (!img) {
      TLOG_DEBUG(kTarget, "ELF parse failed — falling back to flat scan", plog::error(img.error()));
      return std::nullopt;
    }
    for (auto& s : img->sections)
      if (wanted(kElfNames, s.name)) entries.push_back({std::move(s.name), s.offset, s.size});
    return concat_inside(bytes, entries, "ELF");
  }
  if (!has_mz(bytes)) return std::nullopt;
  auto table = qnl_binfmt::read_pe_sections(src);
  if (!table) {
    TLOG_DEBUG(kTarget, "PE parse failed — falling back to flat scan", plog::error(table.error()));
    return std::nullopt;
  }
  for (auto& s : *table)
    if (wanted(kPeNames, s.name)) entries.push_back({std::move(s.name), s.raw_offset, s.raw_size});
  return concat_inside(bytes, entries, "PE");
}

std::optional<std::vector<std::uint8_t>> extract_sections_from_file(const std::filesystem::path& path) {
  // Non-blocking open: a FIFO in the executable's place must not hang the worker.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    TLOG_DEBUG(kTarget, "Cannot open binary for seek-based section extraction", plog::field("path", path_text(path)),
               plog::error(os_error_text(errno)));
    return std::nullopt;
  }
  FileSource file(fd);
  std::array<std::uint8_t, 4> magic{};
  if (!file.read_exact(0, magic).empty()) return std::nullopt;
  if (has_elf_magic(magic)) return elf_from_file(file);
  if (has_mz(magic)) return pe_from_file(file);
  return std::nullopt;
}

Task<std::optional<SharedBytes>> extract_sections_for_yara(const std::filesystem::path& path) {
  std::optional<std::vector<std::uint8_t>> out;
  try {
    auto job = [path] { return extract_sections_from_file(path); };
    auto task = qnl_runtime::spawn_blocking(std::move(job));
    out = co_await std::move(task);
  } catch (...) {
    out.reset();
  }
  if (!out) co_return std::nullopt;
  co_return std::make_shared<const std::vector<std::uint8_t>>(std::move(*out));
}

SharedBytes slice_sections_for_yara(SharedBytes bytes, bool has_deadline, std::uint64_t byte_cap,
                                    const ExecInput& input) {
  if (!bytes) bytes = std::make_shared<const std::vector<std::uint8_t>>();
  if (has_deadline) {
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(bytes->size(), byte_cap));
    if (bytes->size() > keep) {
      TLOG_DEBUG(kLayerTarget, "Monitor mode: YARA byte cap applied", plog::field("path", path_display(input.executable)),
                 plog::field("full_bytes", bytes->size()), plog::field("scan_bytes", keep));
    }
    bytes = std::make_shared<const std::vector<std::uint8_t>>(bytes->begin(),
                                                              bytes->begin() + static_cast<std::ptrdiff_t>(keep));
  }
  if (auto sections = scan_binary_sections(*bytes)) {
    TLOG_DEBUG(kLayerTarget, "YaraLayer: slice-based section extraction for YARA scan",
               plog::field("path", path_display(input.executable)), plog::field("section_bytes", sections->size()),
               plog::field("total_bytes", bytes->size()));
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*sections));
  }
  return bytes;
}

}  // namespace qnl_exec_signals
