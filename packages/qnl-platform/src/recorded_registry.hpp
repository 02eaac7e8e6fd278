#pragma once
// The registry of a recorded machine: a tree of keys and values read from .reg exports, faults
// injected on keys and values, and the Registry interface over it with the system's rules.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qnl_platform/machine.hpp"

namespace qnl_platform::recorded {

struct RegValueNode {
  std::u16string name;
  std::uint32_t type = 0;
  std::string data;
  std::map<std::string, win32::Status> faults;  // by call name ("RegQueryValueExW", ...)
};

struct RegKeyNode {
  std::u16string name;
  std::vector<std::unique_ptr<RegKeyNode>> subkeys;  // in the order they were first written
  std::vector<RegValueNode> values;
  std::map<std::string, win32::Status> faults;  // by call name ("RegOpenKeyExW", ...)

  RegKeyNode* find_subkey(std::u16string_view n) const;
  RegKeyNode& subkey(std::u16string_view n);  // found or added
  void remove_subkey(std::u16string_view n);
  RegValueNode* find_value(std::u16string_view n);
  const RegValueNode* find_value(std::u16string_view n) const;
};

// Registry names compare without regard to ASCII case.
bool names_equal(std::u16string_view a, std::u16string_view b);

// The five roots, by predefined handle.
struct RegTree {
  RegKeyNode classes_root, current_user, local_machine, users, current_config;
  RegKeyNode* root(win32::Handle h);
  // A root by its name as .reg files and fault tables write it ("HKEY_LOCAL_MACHINE" or "HKLM").
  RegKeyNode* root_by_name(std::string_view name);
  // The key at a full path ("HKEY_LOCAL_MACHINE\SOFTWARE\X"), created when `create`.
  RegKeyNode* key_at(std::string_view full_path, bool create, std::string* error);
};

// Fault call names a fixture may give.
bool is_key_fault_call(std::string_view call);
bool is_value_fault_call(std::string_view call);

class RecordedRegistry final : public Registry {
 public:
  explicit RecordedRegistry(std::unique_ptr<RegTree> tree) : tree_(std::move(tree)) {}

  win32::Status open_key(win32::Handle root, const char16_t* path, std::uint32_t options, std::uint32_t access,
                         win32::Handle* out) override;
  win32::Status close_key(win32::Handle key) override;
  win32::Status query_value(win32::Handle key, const char16_t* name, std::uint32_t* type, std::uint8_t* data,
                            std::uint32_t* size) override;
  win32::Status get_value(win32::Handle root, const char16_t* subkey, const char16_t* value, std::uint32_t flags,
                          std::uint32_t* type, void* data, std::uint32_t* size) override;
  win32::Status enum_key(win32::Handle key, std::uint32_t index, char16_t* name, std::uint32_t* name_len) override;
  win32::Status enum_value(win32::Handle key, std::uint32_t index, char16_t* name, std::uint32_t* name_len,
                           std::uint32_t* type, std::uint8_t* data, std::uint32_t* data_size) override;
  win32::Status query_info_key(win32::Handle key, RegKeyInfo* info) override;

 private:
  RegKeyNode* node(win32::Handle h);
  win32::Status walk(win32::Handle root, std::u16string_view path, RegKeyNode** out);

  std::unique_ptr<RegTree> tree_;  // never changed after loading
  std::mutex mu_;                  // guards the handle table
  std::unordered_map<win32::Handle, RegKeyNode*> handles_;
  win32::Handle next_ = 0x1000;
};

}  // namespace qnl_platform::recorded
