#pragma once
// Who a channel message is for and who sent it: a `ChannelAddress` names one agent instance by
// four UUIDs; an `EventTarget` names a set of agents by "scope" (the tag may stand anywhere in
// the object; the array form starts with it):
//
//   {"scope":"user","tenant_id":"…","user_id":"…"}      ["tenant","…"]
//
// UUIDs read in the simple, hyphenated, braced and "urn:uuid:" forms, either case, and are written
// as 36 lower-case characters.

#include "qnl_wire/record.hpp"

namespace qv_ai_c2 {

struct ChannelAddress {
  qnl_wire::Uuid tenant_id;
  qnl_wire::Uuid user_id;
  qnl_wire::Uuid device_id;
  qnl_wire::Uuid instance_id;
  friend bool operator==(const ChannelAddress&, const ChannelAddress&) = default;
};

struct DeviceTarget {
  qnl_wire::Uuid tenant_id;
  qnl_wire::Uuid user_id;
  qnl_wire::Uuid device_id;
  friend bool operator==(const DeviceTarget&, const DeviceTarget&) = default;
};
struct UserTarget {
  qnl_wire::Uuid tenant_id;
  qnl_wire::Uuid user_id;
  friend bool operator==(const UserTarget&, const UserTarget&) = default;
};
struct TenantTarget {
  qnl_wire::Uuid tenant_id;
  friend bool operator==(const TenantTarget&, const TenantTarget&) = default;
};

// instance, device, user, tenant.
struct EventTarget : qnl_wire::Enum<ChannelAddress, DeviceTarget, UserTarget, TenantTarget> {
  using Enum::Enum;
};

}  // namespace qv_ai_c2

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::ChannelAddress> = qnl_wire::record<qv_ai_c2::ChannelAddress>(
    "ChannelAddress",
    qnl_wire::field<&qv_ai_c2::ChannelAddress::tenant_id>("tenant_id"),
    qnl_wire::field<&qv_ai_c2::ChannelAddress::user_id>("user_id"),
    qnl_wire::field<&qv_ai_c2::ChannelAddress::device_id>("device_id"),
    qnl_wire::field<&qv_ai_c2::ChannelAddress::instance_id>("instance_id"));

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::DeviceTarget> = qnl_wire::struct_variant<qv_ai_c2::DeviceTarget>(
    "EventTarget::Device",
    qnl_wire::field<&qv_ai_c2::DeviceTarget::tenant_id>("tenant_id"),
    qnl_wire::field<&qv_ai_c2::DeviceTarget::user_id>("user_id"),
    qnl_wire::field<&qv_ai_c2::DeviceTarget::device_id>("device_id"));

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::UserTarget> = qnl_wire::struct_variant<qv_ai_c2::UserTarget>(
    "EventTarget::User",
    qnl_wire::field<&qv_ai_c2::UserTarget::tenant_id>("tenant_id"),
    qnl_wire::field<&qv_ai_c2::UserTarget::user_id>("user_id"));

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::TenantTarget> = qnl_wire::struct_variant<qv_ai_c2::TenantTarget>(
    "EventTarget::Tenant", qnl_wire::field<&qv_ai_c2::TenantTarget::tenant_id>("tenant_id"));

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::EventTarget> = qnl_wire::internal_enum<qv_ai_c2::EventTarget>(
    "EventTarget", "scope", "instance", "device", "user", "tenant");
