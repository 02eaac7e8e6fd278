#pragma once
// One posture snapshot: the program's picture of the host at one moment. A fresh posture provider
// (its cache lives for this snapshot only) answers ten host queries at once; the process, the
// OS and the security answers become the record's sections; an evidence bundle carries the
// firewall and boot-integrity claims.
//
//   auto posture = co_await authenticator::collect_posture_snapshot();
//   if (!posture) log(posture.error().message());   // "Failed to query OS information", ...
//
// The bundle is the placeholder evidence of a device not enrolled: attester "local-proxy-posture",
// the nonce 00 01 ... 1F, and the 27-byte head of a P-256 public key. The SystemSecurity and
// VolumeEncryption claims are not collected here and count as failures, so success_count plus
// failure_count is always 4.
//
// A host whose security facts need Windows interfaces it lacks (the Linux host without a
// recorded machine) has no system-security answer: its security section then carries its own
// OS family with every flag unknown. A Windows host without that answer fails the snapshot.
//
// Events (DEBUG, authenticator::posture::query): "creating posture provider", "executing batch
// queries" {query_count}, "batch query completed" {query_duration_ms}, "creating evidence
// bundle", "skipped SystemSecurity claim: not supported on this platform", "skipped
// VolumeEncryption claim: ...", "collected Firewall claim" / "failed to collect Firewall claim:
// <error>", the same for BootIntegrity, "claims collected" {success_count, failure_count},
// "evidence bundle size" {json_size_bytes}.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "qnl_error/error.hpp"
#include "qnl_posture/provider.hpp"
#include "qnl_posture_evidence/posture_records.hpp"
#include "qnl_runtime/runtime.hpp"

namespace authenticator {

// The ten queries, always the same, in this order.
std::vector<qnl_posture::HostQueryKind> posture_snapshot_queries();

// Whole milliseconds of a duration (1.9999 s gives 1999).
std::uint64_t whole_milliseconds(std::chrono::nanoseconds d);

// A snapshot through the provider of the process's host (TARNU_HOST_FIXTURE or the Linux host).
qnl_runtime::Task<qnl_error::Result<qnl_posture_evidence::PostureData>> collect_posture_snapshot();
// A snapshot through `provider` (consumed: released when the snapshot ends).
qnl_runtime::Task<qnl_error::Result<qnl_posture_evidence::PostureData>> collect_posture_snapshot_with(
    std::unique_ptr<qnl_posture::PostureProvider> provider);

}  // namespace authenticator
