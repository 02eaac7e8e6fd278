#include "recorded_certs.hpp"

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qnl_platform/utf16.hpp"
#include "toml_reader.hpp"

namespace qnl_platform::recorded {

namespace {
namespace fs = std::filesystem;

constexpr win32::Status kCryptNotFound = 0x80092004u;     // CRYPT_E_NOT_FOUND
constexpr win32::Status kNoKeyProperty = 0x8009200Bu;     // CRYPT_E_NO_KEY_PROPERTY
constexpr win32::Status kNteBadKeyset = 0x80090016u;      // NTE_BAD_KEYSET

enum class KeyKind : std::uint8_t { None, Legacy, Cng };

struct CertRecord {
  std::string der;
  KeyKind key = KeyKind::None;
  std::optional<std::uint32_t> impl_type;
  std::optional<win32::Status> impl_type_error;
  std::optional<std::vector<std::string>> chain;
  std::optional<win32::Status> chain_error;
};

struct StoreRecord {
  std::string name;
  std::optional<win32::Status> open_error;
  std::vector<CertRecord> certificates;
};

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

class RecordedCertificates final : public CertificateStore {
 public:
  explicit RecordedCertificates(std::vector<StoreRecord> stores) : stores_(std::move(stores)) {}

  win32::Status open_store(const char16_t* name, win32::Handle* out) override {
    std::string n = utf16_to_string_lossy(name);
    for (std::size_t i = 0; i < stores_.size(); ++i) {
      if (!iequal(stores_[i].name, n)) continue;
      if (stores_[i].open_error) return *stores_[i].open_error;
      std::lock_guard lock(mu_);
      *out = next();
      open_stores_[*out] = i;
      return win32::kSuccess;
    }
    return win32::kFileNotFound;
  }
  win32::Status close_store(win32::Handle store) override {
    std::lock_guard lock(mu_);
    return open_stores_.erase(store) ? win32::kSuccess : win32::kInvalidHandle;
  }
  win32::Status next_certificate(win32::Handle store, std::size_t* cursor, std::string* der) override {
    const StoreRecord* s = find(store);
    if (!s) return win32::kInvalidHandle;
    if (*cursor >= s->certificates.size()) return kCryptNotFound;
    *der = s->certificates[*cursor].der;
    ++*cursor;  // the cursor names certificate cursor - 1
    return win32::kSuccess;
  }
  win32::Status acquire_ncrypt_key(win32::Handle store, std::size_t cursor, win32::Handle* key) override {
    const CertRecord* c = cert(store, cursor);
    if (!c) return win32::kInvalidHandle;
    if (c->key == KeyKind::None) return kNoKeyProperty;
    if (c->key == KeyKind::Legacy) return kNteBadKeyset;  // a CryptoAPI key is no CNG key
    std::lock_guard lock(mu_);
    *key = next();
    open_keys_[*key] = c;
    return win32::kSuccess;
  }
  win32::Status key_impl_type(win32::Handle key, std::uint32_t* out) override {
    std::lock_guard lock(mu_);
    auto it = open_keys_.find(key);
    if (it == open_keys_.end()) return win32::kInvalidHandle;
    if (it->second->impl_type_error) return *it->second->impl_type_error;
    *out = it->second->impl_type.value_or(kImplSoftware);
    return win32::kSuccess;
  }
  win32::Status free_key(win32::Handle key) override {
    std::lock_guard lock(mu_);
    return open_keys_.erase(key) ? win32::kSuccess : win32::kInvalidHandle;
  }
  win32::Status certificate_chain(win32::Handle store, std::size_t cursor, std::vector<std::string>* der) override {
    const CertRecord* c = cert(store, cursor);
    if (!c) return win32::kInvalidHandle;
    if (c->chain_error) return *c->chain_error;
    *der = c->chain ? *c->chain : std::vector<std::string>{c->der};
    return win32::kSuccess;
  }

 private:
  win32::Handle next() { return next_ += 4; }
  const StoreRecord* find(win32::Handle store) {
    std::lock_guard lock(mu_);
    auto it = open_stores_.find(store);
    return it == open_stores_.end() ? nullptr : &stores_[it->second];
  }
  const CertRecord* cert(win32::Handle store, std::size_t cursor) {
    const StoreRecord* s = find(store);
    if (!s || cursor == 0 || cursor > s->certificates.size()) return nullptr;
    return &s->certificates[cursor - 1];
  }

  std::vector<StoreRecord> stores_;
  std::mutex mu_;
  std::unordered_map<win32::Handle, std::size_t> open_stores_;
  std::unordered_map<win32::Handle, const CertRecord*> open_keys_;
  win32::Handle next_ = 0x5000;
};

}  // namespace

std::expected<std::unique_ptr<CertificateStore>, std::string> read_certs_file(std::string_view text,
                                                                              std::string_view file_name,
                                                                              const fs::path& folder) {
  using R = std::unique_ptr<CertificateStore>;
  return read_toml_file<R>(text, file_name, [&](const toml::table& root) -> R {
    TomlReader r(file_name);
    r.only(root, "", {"store"});
    std::vector<StoreRecord> stores;
    // A certificate file: DER as it is, relative to the machine's folder and inside it.
    auto der_file = [&](const toml::node& n, const std::string& name) {
      std::string rel = r.text(n, name);
      fs::path p = (folder / rel).lexically_normal();
      auto base = folder.lexically_normal();
      auto [a, b] = std::mismatch(base.begin(), base.end(), p.begin(), p.end());
      if (fs::path(rel).is_absolute() || a != base.end()) r.fail(n, "`" + name + "` must name a file inside the machine's folder");
      std::ifstream in(p, std::ios::binary);
      if (!in) r.fail(n, "`" + name + "`: " + rel + " cannot be read");
      std::ostringstream s;
      s << in.rdbuf();
      return s.str();
    };
    if (const auto* s = root.get("store")) {
      for (const auto& st : r.tables(*s, "store")) {
        const auto& t = *st.as_table();
        r.only(t, "store", {"name", "open_error", "certificate"});
        StoreRecord store;
        store.name = r.text(r.required(t, st, "name", "a store"), "store.name");
        if (const auto* e = t.get("open_error")) store.open_error = r.u32(*e, "store.open_error");
        if (const auto* cs = t.get("certificate")) {
          for (const auto& ct : r.tables(*cs, "store.certificate")) {
            const auto& c = *ct.as_table();
            r.only(c, "store.certificate", {"file", "key", "impl_type", "impl_type_error", "chain", "chain_error"});
            CertRecord cert;
            cert.der = der_file(r.required(c, ct, "file", "a certificate"), "store.certificate.file");
            if (const auto* k = c.get("key")) {
              std::string kind = r.text(*k, "store.certificate.key");
              if (kind == "cng") cert.key = KeyKind::Cng;
              else if (kind == "legacy") cert.key = KeyKind::Legacy;
              else if (kind == "none") cert.key = KeyKind::None;
              else r.fail(*k, "`store.certificate.key` must be \"cng\", \"legacy\" or \"none\"");
            }
            if (const auto* v = c.get("impl_type")) cert.impl_type = r.u32(*v, "store.certificate.impl_type");
            if (const auto* v = c.get("impl_type_error"))
              cert.impl_type_error = r.u32(*v, "store.certificate.impl_type_error");
            if (const auto* v = c.get("chain")) {
              if (!v->is_array()) r.fail(*v, "`store.certificate.chain` must be a list of files");
              std::vector<std::string> chain;
              for (const auto& f : *v->as_array()) chain.push_back(der_file(f, "store.certificate.chain"));
              cert.chain = std::move(chain);
            }
            if (const auto* v = c.get("chain_error")) cert.chain_error = r.u32(*v, "store.certificate.chain_error");
            store.certificates.push_back(std::move(cert));
          }
        }
        stores.push_back(std::move(store));
      }
    }
    return std::make_unique<RecordedCertificates>(std::move(stores));
  });
}

}  // namespace qnl_platform::recorded
