#include "qnl_hostinfo/binary_image.hpp"

#include "blocking.hpp"
#include "qnl_binfmt/image.hpp"
#include "qnl_hostinfo/binary_arch.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_hostinfo {

namespace win32 = qnl_platform::win32;

namespace {

// An open file of the machine as an image source.
class ReaderSource final : public qnl_binfmt::Source {
 public:
  ReaderSource(qnl_platform::FileReader& reader, std::uint64_t size) : reader_(reader), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    std::size_t got = 0;
    if (auto rc = reader_.read_at(offset, out.data(), out.size(), &got); rc != win32::kSuccess)
      return std::unexpected(win32::system_error_text(rc));
    return got;
  }

 private:
  qnl_platform::FileReader& reader_;
  std::uint64_t size_;
};

HostCollectorError platform(std::string text) {
  return HostCollectorError::with_text(HostCollectorError::Kind::Platform, std::move(text));
}

}  // namespace

std::expected<pe::BinaryMetadata, HostCollectorError> detect_binary_format_blocking(qnl_platform::Files& files,
                                                                                   const std::filesystem::path& path) {
  std::unique_ptr<qnl_platform::FileReader> reader;
  if (auto rc = files.open_file(path.string(), &reader); rc != win32::kSuccess) return std::unexpected(io_error(rc));
  std::vector<std::uint8_t> head(qnl_binfmt::kHeadBytes);
  std::size_t n = 0;
  if (auto rc = reader->read(head.data(), head.size(), &n); rc != win32::kSuccess) return std::unexpected(io_error(rc));
  head.resize(n);
  auto m = qnl_binfmt::header_machine(head);
  if (!m) return std::unexpected(platform(m.error()));
  pe::BinaryMetadata out;
  switch (m->format) {
    case qnl_binfmt::Format::Elf:
      out.format = pe::BinaryFormat::Elf;
      out.architecture = elf_machine_architecture(static_cast<std::uint16_t>(m->code));
      break;
    case qnl_binfmt::Format::Pe:
      out.format = pe::BinaryFormat::Pe;
      out.architecture = coff_machine_architecture(static_cast<std::uint16_t>(m->code));
      break;
    case qnl_binfmt::Format::MachO:
      out.format = pe::BinaryFormat::MachO;
      out.architecture = macho_cputype_architecture(m->code);
      break;
  }
  out.binary_class = binary_class_of(out.architecture);
  return out;
}

qnl_runtime::Task<std::expected<pe::BinaryMetadata, HostCollectorError>> detect_binary_format(
    std::shared_ptr<qnl_platform::Machine> machine, std::filesystem::path path) {
  auto job = [machine, path] { return detect_binary_format_blocking(machine->files(), path); };
  std::string why;
  auto task = detail::run_blocking(std::move(job), &why);
  auto r = co_await std::move(task);
  if (!r) co_return std::unexpected(io_error(std::string("background task failed")));
  co_return std::move(*r);
}

std::expected<std::string, HostCollectorError> hash_binary_blocking(qnl_platform::Files& files,
                                                                   const std::filesystem::path& path,
                                                                   const StreamDigests& digests) {
  auto unreadable = [&] { return std::unexpected(io_error("Failed to read file for hashing: " + path.string())); };
  std::unique_ptr<qnl_platform::FileReader> reader;
  if (files.open_file(path.string(), &reader) != win32::kSuccess) return unreadable();
  const foundation::DigestAlgorithm sha256[] = {foundation::DigestAlgorithm::Sha256};
  auto r = stream_file(*reader, sha256, digests);
  if (!r && r.error().kind == StreamFailure::Kind::Read) return unreadable();
  if (!r) return std::unexpected(platform("Digest failed: " + r.error().provider_text));
  return qnl_wire::hex_encode(r->digests.front().bytes);
}

qnl_runtime::Task<std::expected<std::string, HostCollectorError>> hash_binary(
    std::shared_ptr<qnl_platform::Machine> machine, std::filesystem::path path,
    std::shared_ptr<const StreamDigests> digests) {
  auto job = [machine, path, digests] { return hash_binary_blocking(machine->files(), path, *digests); };
  std::string why;
  auto task = detail::run_blocking(std::move(job), &why);
  auto r = co_await std::move(task);
  if (!r) co_return std::unexpected(platform("Hash task failed: " + why));
  co_return std::move(*r);
}

std::expected<std::optional<pe::VersionInfo>, HostCollectorError> read_version_info_blocking(
    qnl_platform::Files& files, const std::filesystem::path& path) {
  qnl_platform::FileDetails details;
  if (auto rc = files.file_details(path.string(), &details); rc != win32::kSuccess) return std::unexpected(io_error(rc));
  std::unique_ptr<qnl_platform::FileReader> reader;
  if (auto rc = files.open_file(path.string(), &reader); rc != win32::kSuccess) return std::unexpected(io_error(rc));
  ReaderSource src(*reader, details.size);
  auto version = qnl_binfmt::image_version(src);
  if (!version) return std::optional<pe::VersionInfo>();
  pe::VersionInfo v;
  v.version = std::move(*version);
  return std::optional<pe::VersionInfo>(std::move(v));
}

qnl_runtime::Task<std::expected<std::optional<pe::VersionInfo>, HostCollectorError>> read_version_info(
    std::shared_ptr<qnl_platform::Machine> machine, std::filesystem::path path) {
  auto job = [machine, path] { return read_version_info_blocking(machine->files(), path); };
  std::string why;
  auto task = detail::run_blocking(std::move(job), &why);
  auto r = co_await std::move(task);
  if (!r) co_return std::unexpected(io_error(std::string("background task failed")));
  co_return std::move(*r);
}

}  // namespace qnl_hostinfo
