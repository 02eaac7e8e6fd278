#include "recorded_wsc.hpp"

#include <optional>
#include <span>
#include <vector>

#include "qnl_platform/utf16.hpp"
#include "toml_reader.hpp"

namespace qnl_platform::recorded {

namespace {

struct ProductRecord {
  std::u16string name;
  std::uint32_t state = 0;
  std::uint32_t signature_status = 0;
  std::u16string remediation_path;
  // Failing calls of this product: item (the list's get_Item for its index), name, state,
  // signature_status, remediation_path.
  win32::HResult item_hr = 0, name_hr = 0, state_hr = 0, signature_hr = 0, remediation_hr = 0;
};

struct WscRecord {
  win32::HResult co_initialize_hr = 0, create_hr = 0, initialize_hr = 0, count_hr = 0;
  std::vector<ProductRecord> products;
};

class RecordedProduct final : public WscProduct {
 public:
  explicit RecordedProduct(const ProductRecord& p) : p_(p) {}
  win32::HResult product_name(std::u16string* out) override { return answer(p_.name_hr, p_.name, out); }
  win32::HResult product_state(std::uint32_t* out) override { return answer(p_.state_hr, p_.state, out); }
  win32::HResult signature_status(std::uint32_t* out) override {
    return answer(p_.signature_hr, p_.signature_status, out);
  }
  win32::HResult remediation_path(std::u16string* out) override {
    return answer(p_.remediation_hr, p_.remediation_path, out);
  }

 private:
  template <class T>
  static win32::HResult answer(win32::HResult hr, const T& value, T* out) {
    if (hr < 0) return hr;
    *out = value;
    return win32::kS_OK;
  }
  const ProductRecord& p_;
};

class RecordedList final : public WscProductList {
 public:
  explicit RecordedList(const WscRecord& r) : r_(r) {}
  win32::HResult initialize(std::uint32_t provider) override {
    if (r_.initialize_hr < 0) return r_.initialize_hr;
    provider_ = provider;
    return win32::kS_OK;
  }
  win32::HResult count(std::int32_t* out) override {
    if (r_.count_hr < 0) return r_.count_hr;
    *out = static_cast<std::int32_t>(products().size());
    return win32::kS_OK;
  }
  win32::HResult item(std::uint32_t index, std::unique_ptr<WscProduct>* out) override {
    out->reset();
    if (index >= products().size()) return static_cast<win32::HResult>(0x80070057u);  // E_INVALIDARG
    const auto& p = r_.products[index];
    if (p.item_hr < 0) return p.item_hr;
    *out = std::make_unique<RecordedProduct>(p);
    return win32::kS_OK;
  }

 private:
  // Only the antivirus provider's products are recorded; another provider lists none.
  std::span<const ProductRecord> products() const {
    if (provider_ != kWscProviderAntivirus) return {};
    return r_.products;
  }
  const WscRecord& r_;
  std::optional<std::uint32_t> provider_;
};

class RecordedSecurityCenter final : public SecurityCenter {
 public:
  explicit RecordedSecurityCenter(WscRecord r) : r_(std::move(r)) {}
  win32::HResult co_initialize() override { return r_.co_initialize_hr; }
  void co_uninitialize() override {}
  win32::HResult create_product_list(std::unique_ptr<WscProductList>* out) override {
    out->reset();
    if (r_.create_hr < 0) return r_.create_hr;
    *out = std::make_unique<RecordedList>(r_);
    return win32::kS_OK;
  }

 private:
  WscRecord r_;
};

class Reader : public TomlReader {
 public:
  using TomlReader::TomlReader;

  win32::HResult hresult(const toml::node& n, const std::string& name) const {
    if (!n.is_integer()) fail(n, "`" + name + "` must be an HRESULT such as 0x80040154");
    std::int64_t v = n.as_integer()->get();
    if (v < 0x80000000LL || v > 0xFFFFFFFFLL) fail(n, "`" + name + "` must be a failure HRESULT (0x80000000 or above)");
    return static_cast<win32::HResult>(static_cast<std::uint32_t>(v));
  }

  WscRecord file(const toml::table& root) const {
    only(root, "", {"fail", "product"});
    WscRecord r;
    if (const auto* f = root.get("fail")) {
      const auto& t = table(*f, "fail");
      only(t, "fail", {"co_initialize", "create", "initialize", "count"});
      if (const auto* v = t.get("co_initialize")) r.co_initialize_hr = hresult(*v, "fail.co_initialize");
      if (const auto* v = t.get("create")) r.create_hr = hresult(*v, "fail.create");
      if (const auto* v = t.get("initialize")) r.initialize_hr = hresult(*v, "fail.initialize");
      if (const auto* v = t.get("count")) r.count_hr = hresult(*v, "fail.count");
    }
    if (const auto* products = root.get("product")) {
      for (const auto& n : tables(*products, "product")) {
        const auto& t = *n.as_table();
        only(t, "product", {"name", "state", "signature_status", "remediation_path", "fail"});
        ProductRecord p;
        if (const auto* v = t.get("name")) p.name = utf8_to_utf16(text(*v, "product.name"));
        if (const auto* v = t.get("state")) p.state = u32(*v, "product.state");
        if (const auto* v = t.get("signature_status")) p.signature_status = u32(*v, "product.signature_status");
        if (const auto* v = t.get("remediation_path"))
          p.remediation_path = utf8_to_utf16(text(*v, "product.remediation_path"));
        if (const auto* f = t.get("fail")) {
          const auto& ft = table(*f, "product.fail");
          only(ft, "product.fail", {"item", "name", "state", "signature_status", "remediation_path"});
          if (const auto* v = ft.get("item")) p.item_hr = hresult(*v, "product.fail.item");
          if (const auto* v = ft.get("name")) p.name_hr = hresult(*v, "product.fail.name");
          if (const auto* v = ft.get("state")) p.state_hr = hresult(*v, "product.fail.state");
          if (const auto* v = ft.get("signature_status")) p.signature_hr = hresult(*v, "product.fail.signature_status");
          if (const auto* v = ft.get("remediation_path"))
            p.remediation_hr = hresult(*v, "product.fail.remediation_path");
        }
        r.products.push_back(std::move(p));
      }
    }
    return r;
  }
};

}  // namespace

std::expected<std::unique_ptr<SecurityCenter>, std::string> read_wsc_file(std::string_view text,
                                                                          std::string_view file_name) {
  Reader reader(file_name);
  return read_toml_file<std::unique_ptr<SecurityCenter>>(text, file_name, [&](const toml::table& root) {
    return std::unique_ptr<SecurityCenter>(std::make_unique<RecordedSecurityCenter>(reader.file(root)));
  });
}

}  // namespace qnl_platform::recorded
