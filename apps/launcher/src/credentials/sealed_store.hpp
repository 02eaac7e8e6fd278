#pragma once
// A key-value store whose values are sealed under the user's master key before they reach the
// store beneath (keys stay readable; each value is bound to its key). Listings are not offered:
// the device credential store reads by key only.

#include <memory>

#include "qnl_aws_lc_prov/value_seal.hpp"
#include "qnl_storage/kv_store.hpp"

namespace launcher::credentials {

std::shared_ptr<qnl_storage::KeyValueStore> sealed_store(std::shared_ptr<qnl_storage::KeyValueStore> inner,
                                                         std::shared_ptr<const qnl_aws_lc_prov::ValueSealer> sealer);

}  // namespace launcher::credentials
