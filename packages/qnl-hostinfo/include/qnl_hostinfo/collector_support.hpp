#pragma once
// Small steps the process and network collectors share: hashing executables one step per
// (path, key) entry, patterns beside their lower-case form, hardware address bytes and numbers as
// texts.
//
//   auto steps = prepare_executable_hashing(machine, entries, digests);   // none started yet
//   for (auto& s : steps) { auto r = co_await std::move(s); use(r.path, r.key, r.hash); }

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qnl_hostinfo/binary_image.hpp"
#include "qnl_hostinfo/file_digests.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_hostinfo {

template <class Key>
struct HashedExecutable {
  std::filesystem::path path;
  Key key;
  std::optional<std::string> hash;  // lower-case hex SHA-256; absent when the file could not be hashed
};

// Hashes one executable on the blocking pool; any failure (the file, the digest, a lost task)
// is an absent hash.
template <class Key>
qnl_runtime::Task<HashedExecutable<Key>> hash_process_executable(std::shared_ptr<qnl_platform::Machine> machine,
                                                                 std::filesystem::path path, Key key,
                                                                 std::shared_ptr<const StreamDigests> digests) {
  HashedExecutable<Key> out{path, std::move(key), std::nullopt};
  auto task = hash_binary(std::move(machine), std::move(path), std::move(digests));
  auto hex = co_await std::move(task);
  if (hex) out.hash = std::move(*hex);
  co_return out;
}

// One step per entry of `entries` (each holds its own path, key and digest reference), in the
// container's order; nothing runs until a step is awaited.
template <class Entries>
auto prepare_executable_hashing(const std::shared_ptr<qnl_platform::Machine>& machine, const Entries& entries,
                                const std::shared_ptr<const StreamDigests>& digests) {
  using Key = std::decay_t<decltype(std::begin(entries)->second)>;
  std::vector<qnl_runtime::Task<HashedExecutable<Key>>> steps;
  for (const auto& [path, key] : entries)
    steps.push_back(hash_process_executable<Key>(machine, std::filesystem::path(path), key, digests));
  return steps;
}

// Each text with its Unicode lower-case copy, in order.
std::vector<std::pair<std::string, std::string>> pair_with_lowercase(const std::vector<std::string>& texts);
// Two lower-case hex digits per byte ("0a").
std::vector<std::string> mac_bytes_to_hex(std::span<const std::uint8_t> bytes);
// Decimal texts, no sign or padding.
std::vector<std::string> numbers_to_decimal_texts(const std::vector<std::uint64_t>& numbers);

}  // namespace qnl_hostinfo
