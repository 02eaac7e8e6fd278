#pragma once
// Records and enums declared with the engine, as the tests use them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qnl_wire/record.hpp"

namespace ex {

struct UdpSocket {
  std::string local_addr;
  std::uint16_t local_port = 0;
  std::string remote_addr;
  std::uint16_t remote_port = 0;
  std::optional<std::string> interface_name;
  std::uint32_t rx_queue = 0;
  std::uint32_t tx_queue = 0;
  friend bool operator==(const UdpSocket&, const UdpSocket&) = default;
};

struct ImaLog {
  qnl_wire::Bytes log_data;
  friend bool operator==(const ImaLog&, const ImaLog&) = default;
};

enum class Direction { Inbound, Outbound, Forward };

struct Rule {
  Direction direction = Direction::Inbound;
  std::optional<std::uint16_t> port;
  bool quick = false;
  std::vector<std::string> tags;
  std::optional<std::string> comment;
  std::uint32_t priority = 0;
  friend bool operator==(const Rule&, const Rule&) = default;
};

// Adjacently tagged, tag "kind", content "value".
struct PlatformId : qnl_wire::Enum<std::uint32_t, std::string, qnl_wire::Unit> {
  using Enum::Enum;
};

// Externally tagged with a struct variant.
struct Process {
  std::uint32_t pid = 0;
  friend bool operator==(const Process&, const Process&) = default;
};
struct EnvScope : qnl_wire::Enum<qnl_wire::Unit, qnl_wire::Unit, Process> {
  using Enum::Enum;
};

// Adjacently tagged and recursive, tag "type", content "value".
struct ConfValue;
using ConfArray = std::vector<ConfValue>;
using ConfTable = std::map<std::string, ConfValue>;
struct ConfValue : qnl_wire::Enum<std::string, std::int64_t, double, bool, ConfArray, ConfTable, qnl_wire::Unit> {
  using Enum::Enum;
};

// Internally tagged, tag "protocol".
struct TcpConnection {
  std::string local_addr;
  std::uint16_t local_port = 0;
  std::string state;
  friend bool operator==(const TcpConnection&, const TcpConnection&) = default;
};
struct UnixSocket {
  std::string path;
  friend bool operator==(const UnixSocket&, const UnixSocket&) = default;
};
struct Closed {};
struct NetworkConnection : qnl_wire::Enum<TcpConnection, UdpSocket, UnixSocket, qnl_wire::Unit> {
  using Enum::Enum;
};

// Untagged: a number, a text or a record.
struct Named {
  std::string name;
  friend bool operator==(const Named&, const Named&) = default;
};
struct Loose : qnl_wire::Enum<std::uint64_t, std::string, Named> {
  using Enum::Enum;
};

enum class Level { Low, High, Unknown };

struct Tuple2 {
  std::string a;
  std::uint8_t b = 0;
  friend bool operator==(const Tuple2&, const Tuple2&) = default;
};

struct Stamped {
  qnl_wire::UtcTimestamp at;
  qnl_wire::Uuid id;
  qnl_wire::Bytes digest;
  friend bool operator==(const Stamped&, const Stamped&) = default;
};

struct Inner {
  std::string a;
  std::optional<std::uint32_t> b;
  friend bool operator==(const Inner&, const Inner&) = default;
};
struct Outer {
  std::string id;
  Inner inner;
  friend bool operator==(const Outer&, const Outer&) = default;
};

}  // namespace ex

template <>
inline constexpr auto qnl_wire::schema<ex::UdpSocket> = qnl_wire::record<ex::UdpSocket>(
    "UdpSocket", qnl_wire::field<&ex::UdpSocket::local_addr>("local_addr"),
    qnl_wire::field<&ex::UdpSocket::local_port>("local_port"),
    qnl_wire::field<&ex::UdpSocket::remote_addr>("remote_addr"),
    qnl_wire::field<&ex::UdpSocket::remote_port>("remote_port"),
    qnl_wire::field<&ex::UdpSocket::interface_name>("interface_name").omit_if_absent(),
    qnl_wire::field<&ex::UdpSocket::rx_queue>("rx_queue"), qnl_wire::field<&ex::UdpSocket::tx_queue>("tx_queue"));

template <>
inline constexpr auto qnl_wire::schema<ex::ImaLog> =
    qnl_wire::record<ex::ImaLog>("ImaLog", qnl_wire::field<&ex::ImaLog::log_data>("log_data"));

template <>
inline constexpr auto qnl_wire::schema<ex::Direction> =
    qnl_wire::unit_enum<ex::Direction>("RuleDirection", "inbound", "outbound", "forward");

inline std::uint32_t default_priority() { return 100; }
template <>
inline constexpr auto qnl_wire::schema<ex::Rule> =
    qnl_wire::record<ex::Rule>("Rule", qnl_wire::field<&ex::Rule::direction>("direction"),
                               qnl_wire::field<&ex::Rule::port>("port").omit_if_absent(),
                               qnl_wire::field<&ex::Rule::quick>("quick"),
                               qnl_wire::field<&ex::Rule::tags>("tags").defaulted().omit_if_empty(),
                               qnl_wire::field<&ex::Rule::comment>("comment"),
                               qnl_wire::field<&ex::Rule::priority>("priority").defaulted<&default_priority>());

template <>
inline constexpr auto qnl_wire::schema<ex::PlatformId> =
    qnl_wire::adjacent_enum<ex::PlatformId>("PlatformId", "kind", "value", "numeric", "opaque", "unknown");

template <>
inline constexpr auto qnl_wire::schema<ex::Process> =
    qnl_wire::struct_variant<ex::Process>("EnvScope::Process", qnl_wire::field<&ex::Process::pid>("pid"));
template <>
inline constexpr auto qnl_wire::schema<ex::EnvScope> =
    qnl_wire::external_enum<ex::EnvScope>("EnvScope", "system", "user", "process");

template <>
inline constexpr auto qnl_wire::schema<ex::ConfValue> = qnl_wire::adjacent_enum<ex::ConfValue>(
    "ConfValue", "type", "value", "string", "integer", "float", "boolean", "array", "table", "null");

template <>
inline constexpr auto qnl_wire::schema<ex::TcpConnection> = qnl_wire::record<ex::TcpConnection>(
    "TcpConnection", qnl_wire::field<&ex::TcpConnection::local_addr>("local_addr"),
    qnl_wire::field<&ex::TcpConnection::local_port>("local_port"),
    qnl_wire::field<&ex::TcpConnection::state>("state"));
template <>
inline constexpr auto qnl_wire::schema<ex::UnixSocket> =
    qnl_wire::record<ex::UnixSocket>("UnixSocket", qnl_wire::field<&ex::UnixSocket::path>("path"));
template <>
inline constexpr auto qnl_wire::schema<ex::NetworkConnection> = qnl_wire::internal_enum<ex::NetworkConnection>(
    "NetworkConnection", "protocol", "tcp", "udp", "unix", "closed");

template <>
inline constexpr auto qnl_wire::schema<ex::Named> =
    qnl_wire::record<ex::Named>("Named", qnl_wire::field<&ex::Named::name>("name"));
template <>
inline constexpr auto qnl_wire::schema<ex::Loose> = qnl_wire::untagged_enum<ex::Loose>("Loose");

template <>
inline constexpr auto qnl_wire::schema<ex::Level> =
    qnl_wire::unit_enum<ex::Level>("Level", "low", "high", qnl_wire::variant("unknown").catch_all());

template <>
inline constexpr auto qnl_wire::schema<ex::Tuple2> = qnl_wire::tuple_record<ex::Tuple2>(
    "Tuple2", qnl_wire::field<&ex::Tuple2::a>("a"), qnl_wire::field<&ex::Tuple2::b>("b"));

template <>
inline constexpr auto qnl_wire::schema<ex::Stamped> = qnl_wire::record<ex::Stamped>(
    "Stamped", qnl_wire::field<&ex::Stamped::at>("at"), qnl_wire::field<&ex::Stamped::id>("id"),
    qnl_wire::field<&ex::Stamped::digest>("digest").with<qnl_wire::ByteArrayCodec>());

template <>
inline constexpr auto qnl_wire::schema<ex::Inner> = qnl_wire::record<ex::Inner>(
    "Inner", qnl_wire::field<&ex::Inner::a>("a"), qnl_wire::field<&ex::Inner::b>("b").omit_if_absent());
template <>
inline constexpr auto qnl_wire::schema<ex::Outer> = qnl_wire::record<ex::Outer>(
    "Outer", qnl_wire::field<&ex::Outer::id>("id"), qnl_wire::flatten<&ex::Outer::inner>());

namespace ex {

enum class KnownLocation { Applications, Homebrew };
// An open vocabulary: a known name, or any other text.
struct DiscoveryLocation : qnl_wire::Enum<KnownLocation, std::string> {
  using Enum::Enum;
};

// A type with a text form of its own.
struct TenantId {
  std::string value;
  friend bool operator==(const TenantId&, const TenantId&) = default;
};
inline std::expected<TenantId, std::string> parse_tenant(std::string_view s) {
  if (!s.starts_with("tid:")) return std::unexpected(std::string("failed to parse entity id: missing ':' in prefix"));
  return TenantId{std::string(s.substr(4))};
}
inline std::string format_tenant(const TenantId& t) { return "tid:" + t.value; }

struct Owner {
  TenantId tenant;
  std::optional<std::string> note;
  std::optional<DiscoveryLocation> location;
};

}  // namespace ex

template <>
inline constexpr auto qnl_wire::schema<ex::KnownLocation> =
    qnl_wire::unit_enum<ex::KnownLocation>("KnownLocation", "applications", "homebrew_caskroom");
template <>
inline constexpr auto qnl_wire::schema<ex::DiscoveryLocation> =
    qnl_wire::untagged_enum<ex::DiscoveryLocation>("DiscoveryLocation");
template <>
inline constexpr auto qnl_wire::schema<ex::TenantId> = qnl_wire::text_value<ex::TenantId>(&ex::parse_tenant,
                                                                                          &ex::format_tenant);
template <>
inline constexpr auto qnl_wire::schema<ex::Owner> = qnl_wire::record<ex::Owner>(
    "Owner", qnl_wire::field<&ex::Owner::tenant>("tenant"), qnl_wire::field<&ex::Owner::note>("note").required(),
    qnl_wire::field<&ex::Owner::location>("location").omit_if_absent());
