// The aggregate key provider from a shell: agg-create wires the providers as the local service
// does (its configuration, TARNU_TPM_TCTI for the TPM) over a store file, creates a key at the
// location asked for and prints its URI.

#include <iostream>

#include "probe.hpp"
#include "qnl_agg_prov/autowire.hpp"
#include "qnl_runtime/runtime.hpp"

namespace probe {

namespace {

qnl_runtime::Task<qnl_error::Result<std::string>> create(std::string store, foundation::CreateKeyRequest request) {
  auto wiring = qnl_agg_prov::autowire_key_providers_v2(qnl_agg_prov::callers_aggregate_config(),
                                                        std::filesystem::path(store));
  auto keys = co_await std::move(wiring);
  if (!keys) co_return qnl_error::fail(to_string(keys.error()));
  auto creating = (*keys)->create_key(std::move(request), foundation::UsageSecrets::none(), std::nullopt, std::nullopt);
  auto created = co_await std::move(creating);
  if (!created) co_return qnl_error::fail(to_string(created.error()));
  co_return created->info.key_id;
}

qnl_error::Result<void> agg_create(const Options& o) {
  if (auto ok = o.only({"store", "location", "strict", "type"}); !ok) return ok;
  auto store = o.required("store");
  if (!store) return std::unexpected(std::move(store.error()));
  auto location = o.required("location");
  if (!location) return std::unexpected(std::move(location.error()));
  auto type_text = o.required("type");
  if (!type_text) return std::unexpected(std::move(type_text.error()));
  auto type = foundation::key_type_from_text(*type_text);
  if (!type) return qnl_error::fail("unknown key type '" + *type_text + "'");

  foundation::CreateKeyRequest request;
  request.key_type = *type;
  if (*location == "platform") request.location = foundation::KeyLocation::Platform;
  else if (*location == "roaming") request.location = foundation::KeyLocation::Roaming;
  else if (*location == "software") request.location = foundation::KeyLocation::Software;
  else return qnl_error::fail("unknown location '" + *location + "' (platform, roaming, software)");
  if (o.get("strict")) {
    request.extensions = std::vector<foundation::KeyExtension>{
        {std::string(foundation::kKeyCreateSelectionExtension), qnl_wire::JsonValue::Object{{"mode", "strict"}}, false}};
  }

  qnl_runtime::Runtime rt(1);
  auto key = rt.block_on(create(*store, std::move(request)));
  if (!key) return std::unexpected(std::move(key.error()));
  std::cout << *key << "\n";
  return {};
}

const Registration kAggCreate{"agg-create", "--store FILE --location platform|roaming|software [--strict] --type TYPE",
                              &agg_create};

}  // namespace

}  // namespace probe
