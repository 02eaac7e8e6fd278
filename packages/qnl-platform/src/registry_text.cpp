#include "qnl_platform/registry_text.hpp"

#include <utility>
#include <vector>

#include "qnl_platform/os_error.hpp"
#include "qnl_platform/utf16.hpp"

namespace qnl_platform {

namespace {

bool is_text_type(std::uint32_t type) {
  return type == win32::kRegSz || type == win32::kRegExpandSz || type == win32::kRegMultiSz;
}

// A value that keeps growing between the size query and the read is given up on after a few
// rounds rather than chased for ever.
constexpr int kReadAttempts = 4;

}  // namespace

std::expected<RegKey, win32::Status> RegKey::open(Registry& registry, win32::Handle root, std::u16string_view path) {
  const std::u16string p(path);
  win32::Handle h = 0;
  const win32::Status rc = registry.open_key(root, p.c_str(), 0, win32::kKeyRead, &h);
  if (rc != win32::kSuccess) return std::unexpected(rc);
  return RegKey(&registry, h);
}

RegKey::RegKey(RegKey&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), handle_(std::exchange(other.handle_, 0)) {}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
  if (this != &other) {
    close();
    registry_ = std::exchange(other.registry_, nullptr);
    handle_ = std::exchange(other.handle_, 0);
  }
  return *this;
}

RegKey::~RegKey() { close(); }

void RegKey::close() {
  if (registry_ != nullptr && handle_ != 0) registry_->close_key(handle_);
  registry_ = nullptr;
  handle_ = 0;
}

std::expected<std::string, win32::Status> RegKey::text_value(std::u16string_view name) const {
  if (registry_ == nullptr) return std::unexpected(win32::kInvalidHandle);
  const std::u16string n(name);
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  win32::Status rc = registry_->query_value(handle_, n.c_str(), &type, nullptr, &size);
  if (rc != win32::kSuccess) return std::unexpected(rc);
  if (!is_text_type(type)) return std::unexpected(win32::kBadFileType);

  std::vector<std::uint8_t> data;
  for (int attempt = 0;; ++attempt) {
    data.assign(size, 0);
    std::uint32_t got = size;
    rc = registry_->query_value(handle_, n.c_str(), &type, data.data(), &got);
    if (rc == win32::kMoreData && attempt + 1 < kReadAttempts) {
      size = got;
      continue;
    }
    if (rc != win32::kSuccess) return std::unexpected(rc);
    data.resize(got);
    break;
  }
  if (!is_text_type(type)) return std::unexpected(win32::kBadFileType);

  std::u16string units;
  units.reserve(data.size() / 2);
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  std::string text = utf16_to_string_lossy(units);
  if (type == win32::kRegMultiSz) {
    for (char& c : text) {
      if (c == '\0') c = '\n';
    }
  }
  return text;
}

}  // namespace qnl_platform
