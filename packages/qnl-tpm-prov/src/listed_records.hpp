#pragma once
// The records of a listing under "kp.tpm.keys.", as both provider generations list their keys.

#include <string>
#include <string_view>
#include <vector>

#include "qnl_storage/kv_database.hpp"
#include "qnl_tpm_prov/key_record.hpp"

namespace qnl_tpm_prov::detail {

struct ListedRecord {
  std::string id;  // the store key without every leading repetition of the prefix
  TpmKeyRecord record;
};

// The active records, in listing order; records that do not read and deleted ones are left out.
inline std::vector<ListedRecord> active_records(const std::vector<qnl_storage::KvEntry>& entries) {
  std::vector<ListedRecord> out;
  for (const auto& entry : entries) {
    std::string_view id = entry.key;
    while (id.starts_with(kTpmKeyRecordPrefix)) id.remove_prefix(kTpmKeyRecordPrefix.size());
    if (!entry.value) continue;
    auto record = parse_tpm_key_record(entry.value->value);
    if (!record || record->state != TpmKeyState::Active) continue;
    out.push_back({std::string(id), std::move(*record)});
  }
  return out;
}

}  // namespace qnl_tpm_prov::detail
