#include "recorded_registry.hpp"

#include <algorithm>
#include <cstring>

#include "qnl_platform/utf16.hpp"

namespace qnl_platform::recorded {

namespace {

char16_t fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

std::optional<win32::Status> fault_for(const std::map<std::string, win32::Status>& faults, const char* call) {
  auto it = faults.find(call);
  if (it == faults.end()) return std::nullopt;
  return it->second;
}

// Splits a key path at "\"; empty pieces (a doubled or trailing separator) are skipped.
std::vector<std::u16string_view> split_path(std::u16string_view path) {
  std::vector<std::u16string_view> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find(u'\\', i);
    if (j == std::u16string_view::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool is_predefined(win32::Handle h) { return h >= 0x80000000u && h <= 0x80000006u; }

// The data as a typed read gives it: strings end with a NUL unit.
std::string typed_data(const RegValueNode& v) {
  std::string d = v.data;
  if (v.type == win32::kRegSz || v.type == win32::kRegExpandSz || v.type == win32::kRegMultiSz) {
    if (d.size() % 2) d.push_back('\0');
    if (d.size() < 2 || d[d.size() - 1] != '\0' || d[d.size() - 2] != '\0') d.append(2, '\0');
  }
  return d;
}

std::uint32_t type_flag(std::uint32_t type) {
  switch (type) {
    case win32::kRegNone: return win32::kRrfRtRegNone;
    case win32::kRegSz: return win32::kRrfRtRegSz;
    case win32::kRegExpandSz: return win32::kRrfRtRegExpandSz;
    case win32::kRegBinary: return win32::kRrfRtRegBinary;
    case win32::kRegDword: return win32::kRrfRtRegDword;
    case win32::kRegMultiSz: return win32::kRrfRtRegMultiSz;
    case win32::kRegQword: return win32::kRrfRtRegQword;
    default: return 0;
  }
}

}  // namespace

bool names_equal(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

RegKeyNode* RegKeyNode::find_subkey(std::u16string_view n) const {
  for (const auto& k : subkeys)
    if (names_equal(k->name, n)) return k.get();
  return nullptr;
}

RegKeyNode& RegKeyNode::subkey(std::u16string_view n) {
  if (RegKeyNode* k = find_subkey(n)) return *k;
  subkeys.push_back(std::make_unique<RegKeyNode>());
  subkeys.back()->name = std::u16string(n);
  return *subkeys.back();
}

void RegKeyNode::remove_subkey(std::u16string_view n) {
  std::erase_if(subkeys, [&](const auto& k) { return names_equal(k->name, n); });
}

RegValueNode* RegKeyNode::find_value(std::u16string_view n) {
  for (auto& v : values)
    if (names_equal(v.name, n)) return &v;
  return nullptr;
}

const RegValueNode* RegKeyNode::find_value(std::u16string_view n) const {
  return const_cast<RegKeyNode*>(this)->find_value(n);
}

RegKeyNode* RegTree::root(win32::Handle h) {
  switch (h) {
    case win32::kHkeyClassesRoot: return &classes_root;
    case win32::kHkeyCurrentUser: return &current_user;
    case win32::kHkeyLocalMachine: return &local_machine;
    case win32::kHkeyUsers: return &users;
    case win32::kHkeyCurrentConfig: return &current_config;
    default: return nullptr;
  }
}

RegKeyNode* RegTree::root_by_name(std::string_view n) {
  if (n == "HKEY_LOCAL_MACHINE" || n == "HKLM") return &local_machine;
  if (n == "HKEY_CURRENT_USER" || n == "HKCU") return &current_user;
  if (n == "HKEY_CLASSES_ROOT" || n == "HKCR") return &classes_root;
  if (n == "HKEY_USERS" || n == "HKU") return &users;
  if (n == "HKEY_CURRENT_CONFIG" || n == "HKCC") return &current_config;
  return nullptr;
}

RegKeyNode* RegTree::key_at(std::string_view full_path, bool create, std::string* error) {
  std::size_t sep = full_path.find('\\');
  std::string_view root_name = full_path.substr(0, sep);
  RegKeyNode* k = root_by_name(root_name);
  if (!k) {
    *error = "unknown root key `" + std::string(root_name) + "`";
    return nullptr;
  }
  if (sep == std::string_view::npos) return k;
  std::u16string rest = utf8_to_utf16(full_path.substr(sep + 1));
  for (auto piece : split_path(rest)) {
    if (create) {
      k = &k->subkey(piece);
    } else {
      k = k->find_subkey(piece);
      if (!k) return nullptr;
    }
  }
  return k;
}

bool is_key_fault_call(std::string_view c) {
  return c == "RegOpenKeyExW" || c == "RegEnumKeyExW" || c == "RegEnumValueW" || c == "RegQueryInfoKeyW" ||
         c == "RegCloseKey";
}

bool is_value_fault_call(std::string_view c) {
  return c == "RegQueryValueExW" || c == "RegGetValueW" || c == "RegEnumValueW";
}

RegKeyNode* RecordedRegistry::node(win32::Handle h) {
  if (RegKeyNode* r = tree_->root(h)) return r;
  std::lock_guard lock(mu_);
  auto it = handles_.find(h);
  return it == handles_.end() ? nullptr : it->second;
}

win32::Status RecordedRegistry::walk(win32::Handle root, std::u16string_view path, RegKeyNode** out) {
  RegKeyNode* k = node(root);
  if (!k) return win32::kInvalidHandle;
  for (auto piece : split_path(path)) {
    k = k->find_subkey(piece);
    if (!k) return win32::kFileNotFound;
  }
  if (auto f = fault_for(k->faults, "RegOpenKeyExW")) return *f;
  *out = k;
  return win32::kSuccess;
}

win32::Status RecordedRegistry::open_key(win32::Handle root, const char16_t* path, std::uint32_t, std::uint32_t,
                                         win32::Handle* out) {
  if (!out) return win32::kInvalidParameter;
  RegKeyNode* k = nullptr;
  win32::Status rc = walk(root, path ? std::u16string_view(path) : std::u16string_view(), &k);
  if (rc != win32::kSuccess) return rc;
  std::lock_guard lock(mu_);
  win32::Handle h = next_;
  next_ += 4;
  handles_[h] = k;
  *out = h;
  return win32::kSuccess;
}

win32::Status RecordedRegistry::close_key(win32::Handle key) {
  if (is_predefined(key)) return win32::kSuccess;
  std::lock_guard lock(mu_);
  auto it = handles_.find(key);
  if (it == handles_.end()) return win32::kInvalidHandle;
  auto fault = fault_for(it->second->faults, "RegCloseKey");
  handles_.erase(it);
  return fault ? *fault : win32::kSuccess;
}

win32::Status RecordedRegistry::query_value(win32::Handle key, const char16_t* name, std::uint32_t* type,
                                            std::uint8_t* data, std::uint32_t* size) {
  RegKeyNode* k = node(key);
  if (!k) return win32::kInvalidHandle;
  if (data && !size) return win32::kInvalidParameter;
  const RegValueNode* v = k->find_value(name ? std::u16string_view(name) : std::u16string_view());
  if (!v) return win32::kFileNotFound;
  if (auto f = fault_for(v->faults, "RegQueryValueExW")) return *f;
  if (type) *type = v->type;
  auto len = static_cast<std::uint32_t>(v->data.size());
  if (data) {
    if (*size < len) {
      *size = len;
      return win32::kMoreData;
    }
    std::memcpy(data, v->data.data(), len);
  }
  if (size) *size = len;
  return win32::kSuccess;
}

win32::Status RecordedRegistry::get_value(win32::Handle root, const char16_t* subkey, const char16_t* value,
                                          std::uint32_t flags, std::uint32_t* type, void* data, std::uint32_t* size) {
  if (data && !size) return win32::kInvalidParameter;
  RegKeyNode* k = nullptr;
  win32::Status rc = walk(root, subkey ? std::u16string_view(subkey) : std::u16string_view(), &k);
  if (rc != win32::kSuccess) return rc;
  const RegValueNode* v = k->find_value(value ? std::u16string_view(value) : std::u16string_view());
  if (!v) return win32::kFileNotFound;
  if (auto f = fault_for(v->faults, "RegGetValueW")) return *f;
  if ((type_flag(v->type) & flags) == 0) return win32::kUnsupportedType;
  if ((v->type == win32::kRegDword && v->data.size() != 4) || (v->type == win32::kRegQword && v->data.size() != 8))
    return win32::kDatatypeMismatch;
  std::string d = typed_data(*v);
  if (type) *type = v->type;
  auto len = static_cast<std::uint32_t>(d.size());
  if (data) {
    if (*size < len) {
      *size = len;
      return win32::kMoreData;
    }
    std::memcpy(data, d.data(), len);
  }
  if (size) *size = len;
  return win32::kSuccess;
}

win32::Status RecordedRegistry::enum_key(win32::Handle key, std::uint32_t index, char16_t* name,
                                         std::uint32_t* name_len) {
  RegKeyNode* k = node(key);
  if (!k) return win32::kInvalidHandle;
  if (!name || !name_len) return win32::kInvalidParameter;
  if (auto f = fault_for(k->faults, "RegEnumKeyExW")) return *f;
  if (index >= k->subkeys.size()) return win32::kNoMoreItems;
  const std::u16string& n = k->subkeys[index]->name;
  if (n.size() + 1 > *name_len) return win32::kMoreData;
  std::copy(n.begin(), n.end(), name);
  name[n.size()] = 0;
  *name_len = static_cast<std::uint32_t>(n.size());
  return win32::kSuccess;
}

win32::Status RecordedRegistry::enum_value(win32::Handle key, std::uint32_t index, char16_t* name,
                                           std::uint32_t* name_len, std::uint32_t* type, std::uint8_t* data,
                                           std::uint32_t* data_size) {
  RegKeyNode* k = node(key);
  if (!k) return win32::kInvalidHandle;
  if (!name || !name_len || (data && !data_size)) return win32::kInvalidParameter;
  if (auto f = fault_for(k->faults, "RegEnumValueW")) return *f;
  if (index >= k->values.size()) return win32::kNoMoreItems;
  const RegValueNode& v = k->values[index];
  if (auto f = fault_for(v.faults, "RegEnumValueW")) return *f;
  if (v.name.size() + 1 > *name_len) return win32::kMoreData;
  auto len = static_cast<std::uint32_t>(v.data.size());
  if (data && *data_size < len) {
    *data_size = len;
    return win32::kMoreData;
  }
  std::copy(v.name.begin(), v.name.end(), name);
  name[v.name.size()] = 0;
  *name_len = static_cast<std::uint32_t>(v.name.size());
  if (type) *type = v.type;
  if (data) std::memcpy(data, v.data.data(), len);
  if (data_size) *data_size = len;
  return win32::kSuccess;
}

win32::Status RecordedRegistry::query_info_key(win32::Handle key, RegKeyInfo* info) {
  RegKeyNode* k = node(key);
  if (!k) return win32::kInvalidHandle;
  if (!info) return win32::kInvalidParameter;
  if (auto f = fault_for(k->faults, "RegQueryInfoKeyW")) return *f;
  RegKeyInfo r;
  r.subkeys = static_cast<std::uint32_t>(k->subkeys.size());
  r.values = static_cast<std::uint32_t>(k->values.size());
  for (const auto& s : k->subkeys) r.max_subkey_len = std::max<std::uint32_t>(r.max_subkey_len, s->name.size());
  for (const auto& v : k->values) {
    r.max_value_name_len = std::max<std::uint32_t>(r.max_value_name_len, v.name.size());
    r.max_value_len = std::max<std::uint32_t>(r.max_value_len, v.data.size());
  }
  *info = r;
  return win32::kSuccess;
}

}  // namespace qnl_platform::recorded
