#pragma once
// WMI rows: a typed record per WMI class (or fixed query text), declared once. From the
// declaration come the SELECT text, the identifier checks and the reader of one returned object.
//
//   struct Win32_Processor {
//     std::optional<std::string> Name;
//     std::optional<std::uint32_t> NumberOfCores;
//   };
//   template <>
//   inline constexpr auto qnl_hostinfo::wmi_schema<Win32_Processor> = qnl_hostinfo::wmi_row<Win32_Processor>(
//       "Win32_Processor", "ROOT\\CIMV2",
//       qnl_hostinfo::wmi_prop<&Win32_Processor::Name>("Name"),
//       qnl_hostinfo::wmi_prop<&Win32_Processor::NumberOfCores>("NumberOfCores"));
//
//   typed_query_text<Win32_Processor>()   // "SELECT Name,NumberOfCores FROM Win32_Processor "
//   auto rows = typed_query<Win32_Processor>(session);  // every row, or the first error
//
// A row named otherwise than its class, read with a fixed text, says so once:
//   wmi_row<DeviceGuard>("DeviceGuard", ns, props...).reads("Win32_DeviceGuard",
//       "SELECT UserModeCodeIntegrityPolicyEnforcementStatus FROM Win32_DeviceGuard")
//
// Field types and what they accept (the value kinds of wmi_value.hpp):
//   std::optional<std::string | std::uint32_t | std::uint16_t | bool>   empty/null: absent
//   std::optional<std::vector<std::string | std::uint32_t>>              null: absent, []: empty
//   bool, std::string, std::uint32_t                                     required: null fails
//   std::vector<std::string | std::uint32_t>                             required: null reads []
// A row is read property by property in declaration order, each fetched once by name; the first
// property that cannot be fetched or converted fails the row, and the query with it.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qnl_hostinfo/windows_utils.hpp"
#include "qnl_hostinfo/wmi_error.hpp"
#include "qnl_hostinfo/wmi_value.hpp"
#include "qnl_platform/machine.hpp"

namespace qnl_hostinfo {

// ---------------------------------------------------------------- field readers
template <class F>
struct WmiField;  // read(value) -> std::expected<F, WmiQueryError>

template <>
struct WmiField<std::string> {
  static auto read(const WmiValue& v) { return wmi_field_text(v); }
};
template <>
struct WmiField<std::uint32_t> {
  static auto read(const WmiValue& v) { return wmi_field_u32(v); }
};
template <>
struct WmiField<std::uint16_t> {
  static auto read(const WmiValue& v) { return wmi_field_u16(v); }
};
template <>
struct WmiField<bool> {
  static auto read(const WmiValue& v) { return wmi_field_bool(v); }
};
template <>
struct WmiField<std::vector<std::string>> {
  static std::expected<std::vector<std::string>, WmiQueryError> read(const WmiValue& v) {
    if (v.is_absent()) return std::vector<std::string>{};  // a required list: null reads empty
    return wmi_field_text_list(v);
  }
};
template <>
struct WmiField<std::vector<std::uint32_t>> {
  static std::expected<std::vector<std::uint32_t>, WmiQueryError> read(const WmiValue& v) {
    if (v.is_absent()) return std::vector<std::uint32_t>{};
    return wmi_field_u32_list(v);
  }
};
template <class F>
struct WmiField<std::optional<F>> {
  static std::expected<std::optional<F>, WmiQueryError> read(const WmiValue& v) {
    if (v.is_absent()) return std::optional<F>{};
    if constexpr (std::is_same_v<F, std::vector<std::string>>) {
      auto x = wmi_field_text_list(v);
      if (!x) return std::unexpected(std::move(x.error()));
      return std::optional<F>(std::move(*x));
    } else if constexpr (std::is_same_v<F, std::vector<std::uint32_t>>) {
      auto x = wmi_field_u32_list(v);
      if (!x) return std::unexpected(std::move(x.error()));
      return std::optional<F>(std::move(*x));
    } else {
      auto x = WmiField<F>::read(v);
      if (!x) return std::unexpected(std::move(x.error()));
      return std::optional<F>(std::move(*x));
    }
  }
};

// ---------------------------------------------------------------- declarations
template <class T>
struct WmiProperty {
  std::string_view name;
  std::expected<void, WmiQueryError> (*read)(T&, const WmiValue&);
};

namespace detail {
template <class M>
struct MemberOf;
template <class T, class F>
struct MemberOf<F T::*> {
  using Record = T;
  using Field = F;
};

template <auto M>
std::expected<void, WmiQueryError> read_member(typename MemberOf<decltype(M)>::Record& row, const WmiValue& v) {
  auto x = WmiField<typename MemberOf<decltype(M)>::Field>::read(v);
  if (!x) return std::unexpected(std::move(x.error()));
  row.*M = std::move(*x);
  return {};
}
}  // namespace detail

template <class T, std::size_t N>
struct WmiRowSchema {
  std::string_view record;      // the row's own name
  std::string_view wmi_class;   // the class it reads (the record's name unless `reads` says otherwise)
  std::string_view name_space;  // where the collectors query it
  std::string_view fixed_query;  // "" when the query is built from the class and the properties
  std::array<WmiProperty<T>, N> properties;

  // A row read from `wmi_class` with the fixed text `query` (which selects exactly its properties).
  constexpr WmiRowSchema reads(std::string_view cls, std::string_view query) const {
    WmiRowSchema out = *this;
    out.wmi_class = cls;
    out.fixed_query = query;
    return out;
  }
};

template <auto M>
constexpr WmiProperty<typename detail::MemberOf<decltype(M)>::Record> wmi_prop(std::string_view name) {
  return {name, &detail::read_member<M>};
}

template <class T, class... P>
constexpr WmiRowSchema<T, sizeof...(P)> wmi_row(std::string_view record, std::string_view name_space, P... props) {
  return {record, record, name_space, {}, {props...}};
}

struct NoWmiSchema {};
// Declared once per row type (see the top of this file).
template <class T>
inline constexpr auto wmi_schema = NoWmiSchema{};

// ---------------------------------------------------------------- query texts
// The text unchanged when it is a valid WQL identifier, else the first failing test's message:
// "An empty string is not a valid namespace, class, or property name", "An identifier must start
// with '_' or an alphabetic character", "An identifier must only consist of '_', alphabetic, or
// numeric characters".
std::expected<std::string_view, WmiQueryError> check_wql_identifier(std::string_view text);

struct WmiClassAndProperties {
  std::string_view wmi_class;
  std::vector<std::string_view> properties;
};
// The class, then each property in order, checked; the first failure ends the check.
std::expected<WmiClassAndProperties, WmiQueryError> checked_class_and_properties(
    std::string_view wmi_class, const std::vector<std::string_view>& properties);
// "SELECT A,B FROM Class " (no blanks between the names, one blank at the end).
std::string select_text(const WmiClassAndProperties& c);

template <class T>
std::vector<std::string_view> wmi_property_names() {
  std::vector<std::string_view> out;
  for (const auto& p : wmi_schema<T>.properties) out.push_back(p.name);
  return out;
}

template <class T>
std::expected<WmiClassAndProperties, WmiQueryError> row_class_and_properties() {
  return checked_class_and_properties(wmi_schema<T>.wmi_class, wmi_property_names<T>());
}

// The query of a row: its fixed text, or the SELECT built from its checked class and properties.
template <class T>
std::expected<std::string, WmiQueryError> typed_query_text() {
  if (!wmi_schema<T>.fixed_query.empty()) return std::string(wmi_schema<T>.fixed_query);
  auto c = row_class_and_properties<T>();
  if (!c) return std::unexpected(std::move(c.error()));
  return select_text(*c);
}

// ---------------------------------------------------------------- running queries
// Executes a WQL text (flags WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY); the objects
// in the order WMI returns them, or "HRESULT Call failed with: 0x...".
std::expected<std::vector<qnl_platform::WmiRow>, WmiQueryError> exec_wql(qnl_platform::WmiConnection& connection,
                                                                          std::string_view wql);

// Fetches one property of a returned object by name, converted to the kind of its CIM type; a
// property the object lacks is WBEM_E_NOT_FOUND ("HRESULT Call failed with: 0x80041002").
std::expected<WmiValue, WmiQueryError> wmi_get(const qnl_platform::WmiRow& object, std::string_view name);

// Reads one object into a row.
template <class T>
std::expected<T, WmiQueryError> read_wmi_row(const qnl_platform::WmiRow& object) {
  T row{};
  for (const auto& p : wmi_schema<T>.properties) {
    auto v = wmi_get(object, p.name);
    if (!v) return std::unexpected(std::move(v.error()));
    if (auto r = p.read(row, *v); !r) return std::unexpected(std::move(r.error()));
  }
  return row;
}

// The rows of any WQL text that selects exactly the row's properties; the first object that
// does not read fails the whole query (the rows before it are dropped).
template <class T>
std::expected<std::vector<T>, WmiQueryError> text_query(qnl_platform::WmiConnection& connection, std::string_view wql) {
  auto objects = exec_wql(connection, wql);
  if (!objects) return std::unexpected(std::move(objects.error()));
  std::vector<T> rows;
  rows.reserve(objects->size());
  for (const auto& o : *objects) {
    auto row = read_wmi_row<T>(o);
    if (!row) return std::unexpected(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
  return rows;
}

// The rows of the row type's own query (typed_query_text); nothing is sent when a name fails its
// check.
template <class T>
std::expected<std::vector<T>, WmiQueryError> typed_query(qnl_platform::WmiConnection& connection) {
  auto text = typed_query_text<T>();
  if (!text) return std::unexpected(std::move(text.error()));
  return text_query<T>(connection, *text);
}
template <class T>
std::expected<std::vector<T>, WmiQueryError> typed_query(const WmiSession& session) {
  return typed_query<T>(*session.connection);
}

}  // namespace qnl_hostinfo
