#pragma once
// Windows Security Center's product list, shaped like its COM interfaces: every call answers its
// HRESULT, and the caller walks the list as it would on Windows (COM set up on the calling
// thread, the list created and initialised with a provider, the count, each product by index,
// then each product's name, state, signature status and remediation path).
//
//   auto& wsc = machine.security_center();
//   if (auto hr = wsc.co_initialize(); hr < 0) return fail(hr);
//   std::unique_ptr<WscProductList> list;
//   if (auto hr = wsc.create_product_list(&list); hr < 0) ...   // Windows Server: class not registered
//   list->initialize(kWscProviderAntivirus);
//   std::int32_t n = 0;
//   list->count(&n);
//   std::unique_ptr<WscProduct> p;
//   list->item(0, &p);
//   std::u16string name;
//   p->product_name(&name);
//   ...
//   wsc.co_uninitialize();
//
// Dropping a list or a product releases it.

#include <cstdint>
#include <memory>
#include <string>

#include "qnl_platform/win32.hpp"

namespace qnl_platform {

// The provider of the antivirus products (WSC_SECURITY_PROVIDER_ANTIVIRUS).
inline constexpr std::uint32_t kWscProviderAntivirus = 4;
// The product list's class and interface (CLSID_WSCProductList, IID_IWSCProductList).
inline constexpr std::string_view kWscProductListClsid = "{17072F7B-9ABE-4A74-A261-1EB76B55107A}";
inline constexpr std::string_view kWscProductListIid = "{722A338C-6E8E-4E72-AC27-1417FB0C81C2}";

// Results the product list meets.
inline constexpr win32::HResult kRegdbClassNotRegistered = static_cast<win32::HResult>(0x80040154u);
inline constexpr win32::HResult kRpcChangedMode = static_cast<win32::HResult>(0x80010106u);

// One product (IWscProduct).
class WscProduct {
 public:
  virtual ~WscProduct() = default;
  virtual win32::HResult product_name(std::u16string* out) = 0;
  // WSC_SECURITY_PRODUCT_STATE: 0 on, 1 off, 2 snoozed, 3 expired.
  virtual win32::HResult product_state(std::uint32_t* out) = 0;
  // WSC_SECURITY_SIGNATURE_STATUS: 0 out of date, 1 up to date.
  virtual win32::HResult signature_status(std::uint32_t* out) = 0;
  virtual win32::HResult remediation_path(std::u16string* out) = 0;
};

// The product list (IWSCProductList).
class WscProductList {
 public:
  virtual ~WscProductList() = default;
  virtual win32::HResult initialize(std::uint32_t provider) = 0;
  virtual win32::HResult count(std::int32_t* out) = 0;
  // Success may come without a product, as COM allows; the caller checks `*out`.
  virtual win32::HResult item(std::uint32_t index, std::unique_ptr<WscProduct>* out) = 0;
};

class SecurityCenter {
 public:
  virtual ~SecurityCenter() = default;
  // CoInitializeEx(nullptr, COINIT_MULTITHREADED) on the calling thread.
  virtual win32::HResult co_initialize() = 0;
  // CoUninitialize, after a successful co_initialize.
  virtual void co_uninitialize() = 0;
  // CoCreateInstance of the product list, in-process; success may come without a list.
  virtual win32::HResult create_product_list(std::unique_ptr<WscProductList>* out) = 0;
};

}  // namespace qnl_platform
