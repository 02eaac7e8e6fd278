// Windows Security Center's antivirus products, walked through its product list.

#include <array>
#include <initializer_list>

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_antivirus.hpp"
#include "qnl_platform/utf16.hpp"
#include "qnl_posture_evidence/unicode_lower.hpp"
#include "started_blocking.hpp"

namespace qnl_hostinfo {

namespace {

namespace log = proxy_utils::log;
using qnl_platform::win32::HResult;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_security_center";

HostCollectorError platform(std::string text) {
  return HostCollectorError::with_text(HostCollectorError::Kind::Platform, std::move(text));
}

std::string hr_text(HResult hr) { return qnl_platform::win32::hresult_text(hr); }

struct VendorRow {
  std::string_view vendor;
  std::initializer_list<std::string_view> patterns;
};
// Searched in this order; the first row with a pattern the lower-cased name contains wins.
const std::array<VendorRow, 12> kVendors{{
    {"defender", {"windows defender", "microsoft defender"}},
    {"mc_afee", {"mcafee", "trellix"}},
    {"crowd_strike", {"crowdstrike", "falcon"}},
    {"symantec", {"symantec", "norton"}},
    {"sentinel_one", {"sentinelone", "sentinel one"}},
    {"kaspersky", {"kaspersky"}},
    {"trend_micro", {"trend micro", "trendmicro"}},
    {"sophos", {"sophos"}},
    {"bitdefender", {"bitdefender"}},
    {"eset", {"eset"}},
    {"carbon_black", {"carbon black", "carbonblack", "vmware carbon"}},
    {"palo_alto", {"palo alto", "cortex xdr"}},
}};

std::string_view state_name(pe::SecurityProductState s) {
  switch (s) {
    case pe::SecurityProductState::On: return "On";
    case pe::SecurityProductState::Off: return "Off";
    case pe::SecurityProductState::Snoozed: return "Snoozed";
    case pe::SecurityProductState::Expired: return "Expired";
  }
  return "Off";
}

// COM set up for the walk and released after it (only when it was set up).
struct ComScope {
  qnl_platform::SecurityCenter& wsc;
  ~ComScope() { wsc.co_uninitialize(); }
};

}  // namespace

std::string vendor_from_display_name(std::string_view display_name) {
  std::string lower = pe::unicode_lower(display_name);
  for (const auto& row : kVendors)
    for (auto pattern : row.patterns)
      if (lower.find(pattern) != std::string::npos) return std::string(row.vendor);
  return std::string(display_name);
}

pe::SecurityProductState decode_product_state(std::uint32_t raw) {
  switch (raw) {
    case 0: return pe::SecurityProductState::On;
    case 1: return pe::SecurityProductState::Off;
    case 2: return pe::SecurityProductState::Snoozed;
    case 3: return pe::SecurityProductState::Expired;
    default:
      TLOG_WARN(kTarget, "Unknown WSC_SECURITY_PRODUCT_STATE value, defaulting to off", log::field("value", raw));
      return pe::SecurityProductState::Off;
  }
}

bool decode_signature_status(std::uint32_t raw) {
  if (raw == 1) return true;
  if (raw != 0)
    TLOG_WARN(kTarget, "Unknown WSC_SECURITY_SIGNATURE_STATUS value, defaulting to out-of-date", log::field("value", raw));
  return false;
}

std::expected<std::vector<pe::SecurityCenterProduct>, HostCollectorError> query_security_center_products(
    qnl_platform::SecurityCenter& wsc) {
  if (HResult hr = wsc.co_initialize(); hr < 0) return std::unexpected(platform("COM initialization failed: " + hr_text(hr)));
  ComScope com{wsc};
  std::unique_ptr<qnl_platform::WscProductList> list;
  HResult hr = wsc.create_product_list(&list);
  if (hr < 0) return std::unexpected(platform("Failed to create WSCProductList: " + hr_text(hr)));
  if (!list) return std::unexpected(platform("Failed to create WSCProductList: no interface returned"));
  if (hr = list->initialize(qnl_platform::kWscProviderAntivirus); hr < 0)
    return std::unexpected(platform("Failed to initialize WSCProductList: " + hr_text(hr)));
  std::int32_t count = 0;
  if (hr = list->count(&count); hr < 0) return std::unexpected(platform("Failed to get product count: " + hr_text(hr)));
  TLOG_DEBUG(kTarget, "WSC COM API antivirus product query complete", log::field("product_count", count));

  std::vector<pe::SecurityCenterProduct> out;
  out.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (std::int32_t i = 0; i < count; ++i) {
    std::unique_ptr<qnl_platform::WscProduct> product;
    hr = list->item(static_cast<std::uint32_t>(i), &product);
    if (hr < 0 || !product) {
      TLOG_WARN(kTarget, "Failed to get product at index, skipping", log::field("index", i),
                log::error(hr < 0 ? hr_text(hr) : "no product returned"));
      continue;
    }
    std::u16string name16;
    if (hr = product->product_name(&name16); hr < 0) {
      TLOG_WARN(kTarget, "Failed to get product name, skipping", log::field("index", i), log::error(hr_text(hr)));
      continue;
    }
    pe::SecurityCenterProduct p;
    p.display_name = qnl_platform::utf16_to_string_lossy(name16);
    p.vendor = vendor_from_display_name(p.display_name);

    std::uint32_t raw_state = 0;
    if (hr = product->product_state(&raw_state); hr < 0) {
      TLOG_WARN(kTarget, "Failed to get product state, defaulting to off", log::field("display_name", p.display_name),
                log::error(hr_text(hr)));
      p.product_state = pe::SecurityProductState::Off;
    } else {
      p.product_state = decode_product_state(raw_state);
    }
    p.is_enabled = p.product_state == pe::SecurityProductState::On;

    std::uint32_t raw_signature = 0;
    if (hr = product->signature_status(&raw_signature); hr < 0) {
      TLOG_WARN(kTarget, "Failed to get signature status, defaulting to false",
                log::field("display_name", p.display_name), log::error(hr_text(hr)));
    } else {
      p.is_signatures_up_to_date = decode_signature_status(raw_signature);
    }

    std::u16string path16;
    if (hr = product->remediation_path(&path16); hr < 0) {
      TLOG_DEBUG(kTarget, "Failed to get remediation path", log::field("display_name", p.display_name),
                 log::error(hr_text(hr)));
    } else if (!path16.empty()) {
      p.remediation_path = qnl_platform::utf16_to_string_lossy(path16);
    }
    TLOG_DEBUG(kTarget, "Detected Security Center AV product", log::field("display_name", p.display_name),
               log::field("vendor", p.vendor), log::field("is_enabled", p.is_enabled),
               log::field("is_signatures_up_to_date", p.is_signatures_up_to_date),
               log::field("product_state", state_name(p.product_state)));
    out.push_back(std::move(p));
  }
  list.reset();  // released before COM is
  return out;
}

qnl_runtime::Task<std::vector<pe::SecurityCenterProduct>> collect_security_center_products(
    std::shared_ptr<qnl_platform::Machine> machine) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto task = detail::start_blocking(executor, [machine] { return query_security_center_products(machine->security_center()); });
  std::string lost;
  auto products = co_await task.join(&lost);
  std::optional<HostCollectorError> failure;
  if (!products) {
    failure = platform("Task join error: " + lost);
  } else if (!*products) {
    failure = std::move(products->error());
  }
  if (failure) {
    TLOG_WARN(kTarget, "Security Center query failed (expected on Windows Server)", log::error(failure->message()));
    co_return std::vector<pe::SecurityCenterProduct>{};
  }
  co_return std::move(**products);
}

}  // namespace qnl_hostinfo
