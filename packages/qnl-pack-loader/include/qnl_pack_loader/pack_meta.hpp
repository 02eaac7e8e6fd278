#pragma once
// The stored metadata of one rule pack (the "pack:<id>:meta" row of the pack store), a compact
// JSON object with its five members in this order:
//
//   {"pack_id":"a","version":"3","source_tag":"cloud","stored_at":"2026-12-17T15:00:00.250Z","active":true}
//
// `stored_at` is RFC 3339 in UTC ending in "Z", its fraction of 3, 6 or 9 digits left out when
// zero. Reading requires all five and ignores any other member.
//
//   auto text = qnl_wire::to_json(meta);
//   auto back = qnl_wire::from_json<PackMeta>(text);

#include <string>

#include "qnl_wire/codec_in_source.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_wire/record.hpp"

namespace qnl_pack_loader {

struct PackMeta {
  std::string pack_id;
  std::string version;
  std::string source_tag;
  qnl_wire::UtcTimestamp stored_at;
  bool active = true;
  friend bool operator==(const PackMeta&, const PackMeta&) = default;
};

}  // namespace qnl_pack_loader

QNL_WIRE_CODEC_IN_SOURCE(qnl_pack_loader::PackMeta);

template <>
inline constexpr auto qnl_wire::schema<qnl_pack_loader::PackMeta> = qnl_wire::record<qnl_pack_loader::PackMeta>(
    "PackMeta", qnl_wire::field<&qnl_pack_loader::PackMeta::pack_id>("pack_id"),
    qnl_wire::field<&qnl_pack_loader::PackMeta::version>("version"),
    qnl_wire::field<&qnl_pack_loader::PackMeta::source_tag>("source_tag"),
    qnl_wire::field<&qnl_pack_loader::PackMeta::stored_at>("stored_at"),
    qnl_wire::field<&qnl_pack_loader::PackMeta::active>("active"));
