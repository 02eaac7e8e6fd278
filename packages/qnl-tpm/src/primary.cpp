#include "qnl_tpm/primary.hpp"

#include <fmt/format.h>

#include "proxy_utils/log.hpp"
#include "qnl_tpm/diagnostic.hpp"

namespace qnl_tpm {

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_tpm::tpm::primary";

qnl_error::Error invalid_handle_value(std::uint32_t h) {
  return qnl_error::Error("Invalid persistent handle value: " + handle_hex(h));
}

TpmPrimary from_existing(resp::PersistentExists& e) {
  // The name algorithm of a key found in its slot is not looked at.
  return TpmPrimary{e.handle, std::move(e.public_area), std::move(e.name), DigestAlgorithm::Sha256};
}

qnl_runtime::Task<qnl_error::Result<TpmPrimary>> create_primary_impl(const TpmContextHandle& h, TpmPrimaryParams params) {
  TpmWorkerCommand command = cmd::CreatePrimary{params};
  auto r = co_await call(h, std::move(command));
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* v = std::get_if<resp::PrimaryCreated>(&*r)) co_return std::move(v->value);
  co_return std::unexpected(unexpected_response("Unexpected worker response for CreatePrimary: ", *r));
}

qnl_runtime::Task<qnl_error::Result<TpmPrimary>> use_persistent_impl(const TpmContextHandle& h, std::uint32_t handle) {
  auto slot = PersistentSlot::from_handle_value(handle);
  if (!slot) co_return std::unexpected(invalid_handle_value(handle));
  TpmWorkerCommand command = cmd::CheckPersistent{*slot};
  auto r = co_await call(h, std::move(command));
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* e = std::get_if<resp::PersistentExists>(&*r)) {
    {
      log::SpanGuard span("use_persistent_primary", {log::field("handle", handle)});
      TLOG_DEBUG(kTarget, "Using existing persistent SRK");
    }
    co_return from_existing(*e);
  }
  if (auto* nf = std::get_if<resp::PersistentNotFound>(&*r)) {
    co_return std::unexpected(qnl_error::Error("Persistent SRK not found: " + nf->value.message()));
  }
  if (auto* c = std::get_if<resp::SrkSlotConflict>(&*r)) {
    co_return std::unexpected(qnl_error::Error("SRK slot occupied by incompatible key (" + c->description +
                                               "); cannot use as storage primary"));
  }
  co_return std::unexpected(unexpected_response("Unexpected response: ", *r));
}

qnl_runtime::Task<qnl_error::Result<TpmPrimary>> create_and_persist_impl(const TpmContextHandle& h,
                                                                        TpmPrimaryRequest request,
                                                                        std::uint32_t persistent_handle) {
  {
    log::SpanGuard span("create_and_persist_primary",
                        {log::field("request", diagnostic(request)), log::field("persistent_handle", persistent_handle)});
  }
  auto slot = PersistentSlot::from_handle_value(persistent_handle);
  if (!slot) co_return std::unexpected(invalid_handle_value(persistent_handle));
  TpmWorkerCommand command = cmd::CreateAndPersistPrimary{*slot, request.params};
  auto r = co_await call(h, std::move(command));
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* v = std::get_if<resp::PrimaryCreated>(&*r)) co_return std::move(v->value);
  co_return std::unexpected(unexpected_response("Unexpected response: ", *r));
}

qnl_runtime::Task<qnl_error::Result<ObtainedPrimary>> transient(const TpmContextHandle& h, TpmPrimaryParams params) {
  auto p = co_await create_primary_impl(h, params);
  if (!p) co_return std::unexpected(std::move(p.error()));
  co_return ObtainedPrimary{std::move(*p), std::nullopt};
}

qnl_runtime::Task<qnl_error::Result<ObtainedPrimary>> obtain_impl(const TpmContextHandle& h, TpmPrimaryRequest request) {
  // Spans are per-thread scopes and are never held across a suspension: each event below is
  // emitted inside its own short-lived span.
  const std::string rendered = diagnostic(request);
  auto event_span = [&] { return std::make_unique<log::SpanGuard>("get_primary", std::initializer_list<log::Field>{log::field("request", rendered)}); };
  const TpmPrimaryStrategy& strategy = request.strategy;
  const PersistentSlot slot = strategy.slot;
  switch (strategy.kind) {
    case TpmPrimaryStrategy::Kind::AlwaysCreate: {
      {
        auto s = event_span();
        TLOG_DEBUG(kTarget, "Creating transient primary (AlwaysCreate strategy)");
      }
      co_return co_await transient(h, request.params);
    }
    case TpmPrimaryStrategy::Kind::UsePersistent: {
      {
        auto s = event_span();
        TLOG_DEBUG(kTarget, "Using persistent primary (UsePersistent strategy)", log::field("handle", slot.display()));
      }
      auto p = co_await use_persistent_impl(h, slot.handle_value());
      if (!p) co_return std::unexpected(std::move(p.error()));
      co_return ObtainedPrimary{std::move(*p), slot};
    }
    case TpmPrimaryStrategy::Kind::PreferPersistent: {
      {
        auto s = event_span();
        TLOG_DEBUG(kTarget, "Trying persistent primary with fallback (PreferPersistent strategy)",
                   log::field("handle", slot.display()));
      }
      auto p = co_await use_persistent_impl(h, slot.handle_value());
      if (p) co_return ObtainedPrimary{std::move(*p), slot};
      {
        auto s = event_span();
        TLOG_WARN(kTarget, "Persistent primary not available, falling back to transient",
                  log::field("handle", slot.display()), log::error(p.error().message()));
      }
      co_return co_await transient(h, request.params);
    }
    case TpmPrimaryStrategy::Kind::EnsurePersistent:
      break;
  }
  {
    auto s = event_span();
    TLOG_DEBUG(kTarget, "Ensuring persistent primary exists (EnsurePersistent strategy)",
               log::field("handle", slot.display()));
  }
  if (slot.kind == PersistentSlot::Kind::StandardEk && slot.ek == EkCertificateIndex::PlatformCertificate) {
    co_return std::unexpected(invalid_handle_value(slot.handle_value()));
  }
  TpmWorkerCommand command = cmd::CheckPersistent{slot};
  auto r = co_await call(h, std::move(command));
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* e = std::get_if<resp::PersistentExists>(&*r)) {
    {
      auto s = event_span();
      TLOG_DEBUG(kTarget, "Using existing persistent SRK");
    }
    co_return ObtainedPrimary{from_existing(*e), slot};
  }
  if (std::holds_alternative<resp::PersistentNotFound>(*r)) {
    if (slot.kind == PersistentSlot::Kind::StandardEk) {
      // Endorsement-key slots belong to endorsement keys: a storage primary is not put there.
      {
        auto s = event_span();
        TLOG_WARN(kTarget,
                  "Persistent slot is reserved for an endorsement key; will not persist a storage primary there — "
                  "falling back to transient primary",
                  log::field("handle", slot.display()));
      }
      co_return co_await transient(h, request.params);
    }
    {
      auto s = event_span();
      TLOG_INFO(kTarget, "Persistent SRK not found, creating and persisting", log::field("handle", slot.display()));
    }
    auto p = co_await create_and_persist_impl(h, request, slot.handle_value());
    if (!p) co_return std::unexpected(std::move(p.error()));
    co_return ObtainedPrimary{std::move(*p), slot};
  }
  if (auto* c = std::get_if<resp::SrkSlotConflict>(&*r)) {
    {
      auto s = event_span();
      TLOG_WARN(kTarget, "SRK slot occupied by incompatible key; will not evict — falling back to transient primary",
                log::field("handle", slot.display()), log::field("conflict", c->description));
    }
    co_return co_await transient(h, request.params);
  }
  co_return std::unexpected(unexpected_response("Unexpected worker response for CheckPersistent: ", *r));
}

qnl_runtime::Task<qnl_error::Result<TpmPrimary>> get_impl(const TpmContextHandle& h, TpmPrimaryRequest request) {
  auto r = co_await obtain_impl(h, request);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return std::move(r->primary);
}

}  // namespace

// The public entry points are plain functions that hand their arguments to the coroutines as
// named values.
qnl_runtime::Task<qnl_error::Result<ObtainedPrimary>> obtain_primary(const TpmContextHandle& h, TpmPrimaryRequest request) {
  return obtain_impl(h, request);
}
qnl_runtime::Task<qnl_error::Result<TpmPrimary>> get_primary(const TpmContextHandle& h, TpmPrimaryRequest request) {
  return get_impl(h, request);
}
qnl_runtime::Task<qnl_error::Result<TpmPrimary>> use_persistent_primary(const TpmContextHandle& h, std::uint32_t handle) {
  return use_persistent_impl(h, handle);
}
qnl_runtime::Task<qnl_error::Result<TpmPrimary>> create_primary(const TpmContextHandle& h, TpmPrimaryParams params) {
  return create_primary_impl(h, params);
}
qnl_runtime::Task<qnl_error::Result<TpmPrimary>> create_and_persist_primary(const TpmContextHandle& h,
                                                                           TpmPrimaryRequest request,
                                                                           std::uint32_t persistent_handle) {
  return create_and_persist_impl(h, request, persistent_handle);
}

}  // namespace qnl_tpm
