#include "qnl_wbcl/record_stream.hpp"

#include <cstdio>
#include <cstring>

namespace qnl_wbcl {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string hex4(std::uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", v);
  return buf;
}

WbclError over_limit(std::string_view field, std::string_view structure, std::uint64_t value, std::uint64_t limit) {
  return WbclError::invalid_format("field '" + std::string(field) + "' in " + std::string(structure) + " is " +
                                   std::to_string(value) + ", above the limit of " + std::to_string(limit));
}

}  // namespace

std::string WbclError::message() const {
  switch (kind) {
    case Kind::Io: return "I/O error: " + text;
    case Kind::InvalidFormat: return "Invalid format: " + text;
    case Kind::UnexpectedEof: return "Unexpected end of file";
    case Kind::Unsupported: return "Unsupported: " + text;
  }
  return text;
}

std::expected<SpecIdInfo, WbclError> read_spec_id_info(std::span<const std::uint8_t> event_data) {
  qnl_tcg::ByteCursor cur(event_data);
  auto rec = qnl_tcg::TcgSpecIdRecord::read(cur);
  if (!rec) {
    const auto& e = rec.error();
    if (e.kind() == qnl_tcg::TcgParseError::Kind::Io) return std::unexpected(WbclError::io({true, e.text()}));
    return std::unexpected(WbclError::invalid_format("Binary parse error: " + e.render()));
  }
  SpecIdInfo info;
  info.vendor_info = std::move(rec->vendor_info);
  info.spec_version_major = rec->spec_version_major;
  info.spec_version_minor = rec->spec_version_minor;
  info.spec_errata = rec->spec_errata;
  for (const auto& d : rec->digest_sizes) {
    info.digest_sizes.emplace_back(d.algorithm_id, d.digest_size);
    if (auto a = qnl_tcg::digest_algorithm_from_tcg(d.algorithm_id)) info.algorithms.emplace_back(*a, d.digest_size);
  }
  return info;
}

std::optional<WbclItem> WbclRecordStream::examine_start() {
  start_examined_ = true;
  auto buffered = reader_.fill_buf();
  if (!buffered) return fail(WbclError::io(std::move(buffered.error())));
  if (buffered->size() < 48) return std::nullopt;
  qnl_tcg::ByteCursor cur(buffered->first(32));
  auto header = qnl_tcg::TcgPcrEventV1Header::read(cur);
  if (!header || header->event_type != qnl_tcg::kEvNoAction ||
      std::memcmp(buffered->data() + 32, "Spec ID Event", 13) != 0)
    return std::nullopt;
  if (header->event_data_size > kMaxEventDataSize)
    return fail(over_limit("event_data_size", "TcgPcrEventV1Header", header->event_data_size, kMaxEventDataSize));
  std::size_t total = 32 + static_cast<std::size_t>(header->event_data_size);
  std::size_t have = std::min(total, buffered->size());
  std::vector<std::uint8_t> event(buffered->begin(), buffered->begin() + static_cast<std::ptrdiff_t>(have));
  reader_.consume(have);
  auto rest = read_exact_bytes(reader_, total - have);
  if (!rest) return fail(WbclError::io(std::move(rest.error())));
  event.insert(event.end(), rest->begin(), rest->end());
  auto info = read_spec_id_info(std::span<const std::uint8_t>(event).subspan(32));
  if (!info) return fail(std::move(info.error()));
  digest_table_ = info->digest_sizes;
  spec_id_seen_ = true;
  return WbclItem(WbclRecord(std::move(*info)));
}

std::optional<WbclItem> WbclRecordStream::next() {
  if (finished_) return std::nullopt;
  if (!start_examined_) {
    if (auto item = examine_start()) return item;
    if (finished_) return std::nullopt;
  }
  // An early end anywhere inside an event ends the stream quietly; other I/O errors are items.
  auto quiet_or_fail = [&](IoError e) -> std::optional<WbclItem> {
    if (e.unexpected_eof) {
      finished_ = true;
      return std::nullopt;
    }
    return fail(WbclError::io(std::move(e)));
  };
  auto head = read_exact_bytes(reader_, 12);
  if (!head) return quiet_or_fail(std::move(head.error()));
  qnl_tcg::TcgPcrEvent2Header header{le32(head->data()), le32(head->data() + 4), le32(head->data() + 8)};
  if (header.digest_count > kMaxDigestCount)
    return fail(over_limit("digest_count", "TcgPcrEvent2Header", header.digest_count, kMaxDigestCount));
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> digests;
  digests.reserve(header.digest_count);
  for (std::uint32_t i = 0; i < header.digest_count; ++i) {
    auto alg = read_exact_bytes(reader_, 2);
    if (!alg) return quiet_or_fail(std::move(alg.error()));
    auto id = static_cast<std::uint16_t>((*alg)[0] | ((*alg)[1] << 8));
    auto len = qnl_tcg::tcg_digest_length(id, digest_table_);
    if (!len) return fail(WbclError::unsupported("Unknown digest algorithm before SpecID: 0x" + hex4(id)));
    auto bytes = read_exact_bytes(reader_, static_cast<std::size_t>(*len));
    if (!bytes) return quiet_or_fail(std::move(bytes.error()));
    digests.emplace_back(id, std::move(*bytes));
  }
  auto size = read_exact_bytes(reader_, 4);
  if (!size) return quiet_or_fail(std::move(size.error()));
  std::uint32_t data_size = le32(size->data());
  if (data_size > kMaxEventDataSize)
    return fail(over_limit("event_data_size", "TcgPcrEvent2", data_size, kMaxEventDataSize));
  auto data = read_exact_bytes(reader_, data_size);
  if (!data) return quiet_or_fail(std::move(data.error()));

  if (header.event_type == qnl_tcg::kEvNoAction && !spec_id_seen_) {
    if (auto info = read_spec_id_info(*data)) {
      digest_table_ = info->digest_sizes;
      spec_id_seen_ = true;
      return WbclItem(WbclRecord(std::move(*info)));
    }
  }
  WbclEvent event;
  event.pcr_index = header.pcr_index;
  event.event_type = TcgEventType::from_raw(header.event_type);
  for (auto& [id, bytes] : digests)
    if (auto a = qnl_tcg::digest_algorithm_from_tcg(id)) event.digests.push_back({std::move(bytes), *a});
  if (header.event_type == qnl_tcg::kEvEfiVariableDriverConfig || header.event_type == qnl_tcg::kEvEfiVariableBoot) {
    if (auto v = parse_efi_variable_data(*data)) {
      event.event_data.value = WbclEventData::EfiVariable{std::move(*v)};
    } else {
      event.event_data.value = WbclEventData::Raw{std::move(*data)};
    }
  } else if (header.event_type == qnl_tcg::kEvEfiBootServicesApplication) {
    event.event_data.value = WbclEventData::BootApplication{std::move(*data)};
  } else {
    event.event_data.value = WbclEventData::Raw{std::move(*data)};
  }
  return WbclItem(WbclRecord(std::move(event)));
}

}  // namespace qnl_wbcl
