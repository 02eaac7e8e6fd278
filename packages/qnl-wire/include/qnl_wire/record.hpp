#pragma once
// Declarative records and enums: declare a type once, get every reader and writer.
//
// A record is a struct plus a constexpr table:
//
//   struct UdpSocket {
//     std::string local_address;
//     std::uint16_t local_port;
//     std::optional<std::uint32_t> pid;
//     std::vector<std::string> tags;
//   };
//   template <> inline constexpr auto qnl_wire::schema<UdpSocket> = qnl_wire::record<UdpSocket>(
//       "UdpSocket",
//       qnl_wire::field<&UdpSocket::local_address>("local_address"),
//       qnl_wire::field<&UdpSocket::local_port>("local_port"),
//       qnl_wire::field<&UdpSocket::pid>("pid").omit_if_absent(),
//       qnl_wire::field<&UdpSocket::tags>("tags").defaulted().omit_if_empty());
//
//   auto s = qnl_wire::from_json<UdpSocket>(text);        // S: straight from JSON text
//   std::string json = qnl_wire::to_json(*s);               // compact (or Style::Pretty)
//
// That table derives: the object form and the array form (fields in declaration order), field
// matching (exact, case-sensitive; unknown keys skipped), "missing field `k`", "duplicate field
// `k`", "invalid type: ..., expected struct UdpSocket", "invalid length 2, expected struct
// UdpSocket with 4 elements", the same rules over buffered values (BC, BI), the compact and
// pretty writers and the JsonValue writer.
//
// Presence: a std::optional field reads null or absence as nothing; `.required()` makes its
// key mandatory; `.defaulted()` / `.defaulted<&fn>()` gives a missing key (or a missing trailing
// array element) the value-initialised member or fn(). Writing: optionals are written as null
// unless `.omit_if_absent()`; `.omit_if_empty()` leaves out empty strings and containers.
// `.with<Codec>()` reads and writes the member through another codec (for example
// `ByteArrayCodec` for bytes as an array of numbers instead of base64url text, or
// `TextCodec<U, &parse, &format>` for a string with a parser of its own).
// `flatten<&T::member>()` reads and writes a member's entries inline: a record's fields, a map's
// entries, or an enum's form without its braces (untagged: its record variant's fields;
// internally tagged: the tag and the fields; adjacently tagged: tag and content; externally
// tagged: the first key that names a variant). The enclosing record then reads its own keys and
// hands every other entry, in document order, to the flattened members (object form only).
//
// Member types that need no declaration: bool, the integer types ("u8" ... "i64" in texts),
// double, std::string, std::optional, std::vector, std::map with string, integer or enum keys,
// std::unordered_map with string keys (written in its iteration order),
// std::pair ("a tuple of size 2"), JsonValue (any JSON), Content (buffered as is),
// UtcTimestamp (RFC 3339), Uuid, Ulid, Bytes (base64url without padding).
//
// Enums:
//   enum class Direction { Inbound, Outbound };           // values 0..n-1 in name order
//   template <> inline constexpr auto qnl_wire::schema<Direction> =
//       qnl_wire::unit_enum<Direction>("RuleDirection", "inbound", "outbound");
//
//   struct Process { std::uint32_t pid; };
//   template <> inline constexpr auto qnl_wire::schema<Process> =           // a struct variant
//       qnl_wire::struct_variant<Process>("EnvScope::Process", qnl_wire::field<&Process::pid>("pid"));
//   struct EnvScope : qnl_wire::Enum<qnl_wire::Unit, qnl_wire::Unit, Process> { using Enum::Enum; };
//   template <> inline constexpr auto qnl_wire::schema<EnvScope> =
//       qnl_wire::external_enum<EnvScope>("EnvScope", "system", "user", "process");
//
// The alternatives of the std::variant, in order, are the variants: `Unit` makes a unit variant,
// a type declared with `struct_variant` a struct variant, anything else a newtype variant.
// Tagging: `external_enum` ({"name": payload} or "name"), `internal_enum(name, tag)`
// ({"tag": "name", ...payload fields}), `adjacent_enum(name, tag, content)`
// ({"tag": "name", "content": payload}), `untagged_enum(name)` (alternatives tried in order on
// the buffered value; an open vocabulary is an untagged enum of a unit enum and std::string).
// `variant("name").catch_all()` marks the unit variant that takes any unknown name;
// `.named("Unknown")` sets the variant name used in "unit variant E::Unknown" (default: the
// wire name in CamelCase). `variant_from(&fn)` gives a variant whose wire name is a setting: fn()
// is called each time the name is needed, so the readers (whole-text comparison), the writers
// and the expected texts ("expected `<fn()>` or `Custom`") follow the setting as it is now.
// `tuple_record` reads and writes a record as a fixed-length array only ("tuple struct X").
// `text_value<T>(parse, format)` makes a type that travels as a JSON string through its own
// parser (failures become the reader's error with its position).
//
// Writers of values that travel differently in CBOR: `Uuid` and `.with<Digest32Codec>()` bytes
// are byte strings in CBOR and text in JSON (hyphenated UUID, base64url); a codec may call
// `Emitter::bytes` / `Emitter::flags` for the same effect, `Emitter::rendered_text` for a text made
// in pieces (an indefinite-length text in CBOR past 255 bytes), and `Emitter::fail` for a value that
// cannot be written (`PathCodec` with a path that is not UTF-8).
//
// Reading paths: `from_json` (S, JSON text; errors carry " at line L column C"), `from_content`
// (BC, a buffered value the read may take apart), `from_content_ref` (BI, a buffered value left
// as it is; the one difference: an empty map is not a unit there), `from_toml` (TOML through BC).
// Writing: `to_json` (compact or pretty), `write_json` (into a JsonWriter), `to_json_value_of`;
// the checked forms `encode_json`, `encode_json_value` and `encode_cbor` (cbor.hpp) give the
// failure of a value that cannot be written instead of the output.
//
// Any other type reads and writes through its own specialisation of `Codec<T>`, returning a
// `TypeOps` (de.hpp): its read function asks the deserializer for a form with a `Visitor`
// (for example `d.deserialize_float(v)` with a visitor whose visit_u64/visit_i64/visit_f64 keep
// the number, or `d.deserialize_str(v)` for a text), its write function calls the `Emitter`.
// The same codec then serves every path (S, BC, BI, TOML) and every writer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "qnl_wire/codecs.hpp"
#include "qnl_wire/de.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/json_writer.hpp"

namespace qnl_wire {

// The payload of a unit variant.
struct Unit {
  friend bool operator==(Unit, Unit) = default;
};

// An enum with payloads: the variant of its alternatives. Derive a named type from it.
template <class... Alternatives>
struct Enum : std::variant<Alternatives...> {
  using variant_type = std::variant<Alternatives...>;
  using variant_type::variant_type;
  Enum() = default;
};

// The copies, moves and destruction of a large variant are compiled in every file that holds one
// unless they are declared in its body and defined once. In the body of a type derived from a
// variant (an `Enum`, or a std::variant that the type names `variant_type`):
//
//   struct SubmodClaim : qnl_wire::Enum<...> { using Enum::Enum; QNL_WIRE_VARIANT_MEMBERS(SubmodClaim); };
//
// and in one source file, inside the type's namespace:
//
//   QNL_WIRE_VARIANT_MEMBERS_DEFINE(SubmodClaim)
//
// QNL_WIRE_VARIANT_EQUALITY / _DEFINE do the same for == (every alternative needs its own ==).
#define QNL_WIRE_VARIANT_MEMBERS(T) \
  T();                              \
  T(const T&);                      \
  T(T&&) noexcept;                  \
  T& operator=(const T&);           \
  T& operator=(T&&) noexcept;       \
  ~T()
#define QNL_WIRE_VARIANT_MEMBERS_DEFINE(T)     \
  T::T() = default;                            \
  T::T(const T&) = default;                    \
  T::T(T&&) noexcept = default;                \
  T& T::operator=(const T&) = default;         \
  T& T::operator=(T&&) noexcept = default;     \
  T::~T() = default;
#define QNL_WIRE_VARIANT_EQUALITY(T) bool operator==(const T& other) const
#define QNL_WIRE_VARIANT_EQUALITY_DEFINE(T)                                                         \
  bool T::operator==(const T& other) const {                                                         \
    return static_cast<const T::variant_type&>(*this) == static_cast<const T::variant_type&>(other); \
  }

// ---------------------------------------------------------------- declarations

struct NoSchema {};
// Specialise for each declared type.
template <class T>
inline constexpr auto schema = NoSchema{};

enum class WriteRule : std::uint8_t { Always, OmitIfAbsent, NullIfAbsent, OmitIfEmpty };
enum class RecordKind : std::uint8_t { Struct, StructVariant, Tuple };
enum class Tagging : std::uint8_t { External, Internal, Adjacent, Untagged };

using OpsFn = const TypeOps& (*)();
template <class T>
const TypeOps& ops();

namespace detail {
template <class M>
struct member_traits;
template <class C, class M>
struct member_traits<M C::*> {
  using owner = C;
  using type = M;
};
template <auto M>
void* member_get(void* o) {
  using Owner = typename member_traits<decltype(M)>::owner;
  return &(static_cast<Owner*>(o)->*M);
}
template <auto M>
const void* member_cget(const void* o) {
  using Owner = typename member_traits<decltype(M)>::owner;
  return &(static_cast<const Owner*>(o)->*M);
}
template <class U>
void value_init(void* member) {
  *static_cast<U*>(member) = U{};
}
template <auto F>
void assign_from(void* member) {
  using U = std::remove_cvref_t<decltype(F())>;
  *static_cast<U*>(member) = F();
}
}  // namespace detail

// One field of a record: made by `field<&T::member>("wire_name")`, refined by the calls below.
// A plain (non-template) value, so declaring many fields costs little compile time.
struct FieldSpec {
  std::string_view name;
  OpsFn ops = nullptr;
  void* (*get)(void*) = nullptr;
  const void* (*cget)(const void*) = nullptr;
  void (*value_init)(void*) = nullptr;
  // Non-null for defaulted fields: sets the member to its default.
  void (*apply_default)(void*) = nullptr;
  WriteRule rule = WriteRule::Always;
  bool is_flatten = false;
  bool is_required = false;

  // Leaves the key out when the optional holds nothing.
  constexpr FieldSpec omit_if_absent() const { return with_rule(WriteRule::OmitIfAbsent); }
  // Writes null when the optional holds nothing (what optionals do by default).
  constexpr FieldSpec null_if_absent() const { return with_rule(WriteRule::NullIfAbsent); }
  // Leaves the key out when the string or container is empty.
  constexpr FieldSpec omit_if_empty() const { return with_rule(WriteRule::OmitIfEmpty); }
  // The key must be present even though the member is optional (null still reads as nothing).
  constexpr FieldSpec required() const {
    FieldSpec c = *this;
    c.is_required = true;
    return c;
  }
  // A missing key, or a missing trailing array element, gives the value-initialised member.
  constexpr FieldSpec defaulted() const {
    FieldSpec c = *this;
    c.apply_default = value_init;
    return c;
  }
  // ... or F().
  template <auto F>
  constexpr FieldSpec defaulted() const {
    FieldSpec c = *this;
    c.apply_default = &detail::assign_from<F>;
    return c;
  }
  // Reads and writes the member through codec C (a type with `static const TypeOps& ops()`).
  template <class C>
  constexpr FieldSpec with() const {
    FieldSpec c = *this;
    c.ops = &C::ops;
    return c;
  }

 private:
  constexpr FieldSpec with_rule(WriteRule r) const {
    FieldSpec c = *this;
    c.rule = r;
    return c;
  }
};

template <auto M>
constexpr FieldSpec field(std::string_view name) {
  using U = typename detail::member_traits<decltype(M)>::type;
  FieldSpec f;
  f.name = name;
  f.ops = &qnl_wire::ops<U>;
  f.get = &detail::member_get<M>;
  f.cget = &detail::member_cget<M>;
  f.value_init = &detail::value_init<U>;
  return f;
}

// A member whose own record fields are read and written as if they were the enclosing
// record's (the enclosing record is then read from the object form only).
template <auto M>
constexpr FieldSpec flatten() {
  FieldSpec f = field<M>("");
  f.is_flatten = true;
  return f;
}

template <class T, std::size_t N>
struct RecordDecl {
  std::string_view name;
  RecordKind kind;
  std::array<FieldSpec, N> fields;
};

template <class T, class... F>
constexpr RecordDecl<T, sizeof...(F)> record(std::string_view name, F... f) {
  return {name, RecordKind::Struct, {FieldSpec(f)...}};
}
// The payload record of a struct variant; `name` is "Enum::Variant".
template <class T, class... F>
constexpr RecordDecl<T, sizeof...(F)> struct_variant(std::string_view name, F... f) {
  return {name, RecordKind::StructVariant, {FieldSpec(f)...}};
}
// A record that travels as a fixed-length array.
template <class T, class... F>
constexpr RecordDecl<T, sizeof...(F)> tuple_record(std::string_view name, F... f) {
  return {name, RecordKind::Tuple, {FieldSpec(f)...}};
}

struct VariantDecl {
  std::string_view name;
  std::string_view type_name;  // in "unit variant E::V"; default: the wire name in CamelCase
  bool other = false;
  std::string (*name_fn)() = nullptr;  // the wire name, read at run time (variant_from)
  constexpr VariantDecl() = default;
  constexpr VariantDecl(std::string_view n) : name(n) {}
  constexpr VariantDecl(const char* n) : name(n) {}
  // This unit variant stands for every name (and index) the enum does not list.
  constexpr VariantDecl catch_all() const {
    VariantDecl c = *this;
    c.other = true;
    return c;
  }
  constexpr VariantDecl named(std::string_view type) const {
    VariantDecl c = *this;
    c.type_name = type;
    return c;
  }
};
constexpr VariantDecl variant(std::string_view name) { return VariantDecl(name); }
// A variant whose wire name is whatever `name()` returns when the name is needed.
constexpr VariantDecl variant_from(std::string (*name)()) {
  VariantDecl v;
  v.name_fn = name;
  return v;
}

template <class T, std::size_t N>
struct EnumDecl {
  std::string_view name;
  Tagging tagging;
  std::string_view tag;
  std::string_view content;
  std::array<VariantDecl, N> variants;
};

// A C++ enum whose values 0..n-1 carry the given wire names.
template <class E, class... V>
constexpr EnumDecl<E, sizeof...(V)> unit_enum(std::string_view name, V... names) {
  static_assert(std::is_enum_v<E>);
  return {name, Tagging::External, {}, {}, {VariantDecl(names)...}};
}
template <class T, class... V>
constexpr EnumDecl<T, sizeof...(V)> external_enum(std::string_view name, V... names) {
  return {name, Tagging::External, {}, {}, {VariantDecl(names)...}};
}
template <class T, class... V>
constexpr EnumDecl<T, sizeof...(V)> internal_enum(std::string_view name, std::string_view tag, V... names) {
  return {name, Tagging::Internal, tag, {}, {VariantDecl(names)...}};
}
template <class T, class... V>
constexpr EnumDecl<T, sizeof...(V)> adjacent_enum(std::string_view name, std::string_view tag,
                                                  std::string_view content, V... names) {
  return {name, Tagging::Adjacent, tag, content, {VariantDecl(names)...}};
}
template <class T>
constexpr EnumDecl<T, 0> untagged_enum(std::string_view name) {
  return {name, Tagging::Untagged, {}, {}, {}};
}

// A type that travels as one JSON string through its own parser and formatter.
template <class T>
struct TextValueDecl {
  std::expected<T, std::string> (*parse)(std::string_view);
  std::string (*format)(const T&);
  std::string_view expecting;
};
template <class T>
constexpr TextValueDecl<T> text_value(std::expected<T, std::string> (*parse)(std::string_view),
                                      std::string (*format)(const T&),
                                      std::string_view expecting = "a string") {
  return {parse, format, expecting};
}

// ---------------------------------------------------------------- runtime tables

namespace detail {

enum class VariantKind : std::uint8_t { Unit, Newtype, Struct };

// What the alternative types of an enum give: the kind of each variant and its payload codec.
struct AltSpec {
  VariantKind kind;
  OpsFn payload;
};

struct EnumAccessors {
  std::size_t (*index)(const void*);
  // Makes variant i the active one (value-initialised payload); its payload, or null.
  void* (*emplace)(void*, std::size_t);
  const void* (*payload)(const void*);
};

// The codecs of declared types, built once from their tables (library code, not templates).
const TypeOps& record_ops(std::string_view name, RecordKind kind, const FieldSpec* fields, std::size_t n);
const TypeOps& enum_ops(std::string_view name, Tagging tagging, std::string_view tag, std::string_view content,
                        const VariantDecl* names, std::size_t n_names, const AltSpec* alts, std::size_t n_alts,
                        const EnumAccessors& acc);

struct TextRt {
  std::string_view expecting;
  // Parses `text` into `out`; false with the message in `error`.
  bool (*parse)(std::string_view text, void* out, std::string& error);
  std::string (*format)(const void* in);
};
Status deserialize_text(const TextRt& rt, Deserializer& d, void* out);

// The codec of a text value over `rt`: read by `Read` (the rule above, or a stricter one) and
// written as its formatted string.
template <Status (*Read)(const TextRt&, Deserializer&, void*) = &deserialize_text>
TypeOps text_ops(const TextRt* rt) {
  return TypeOps{[](const TypeOps& self, Deserializer& d, void* out) {
                   return Read(*static_cast<const TextRt*>(self.record), d, out);
                 },
                 [](const TypeOps& self, Emitter& e, const void* in) {
                   e.string(static_cast<const TextRt*>(self.record)->format(in));
                 },
                 nullptr,
                 nullptr,
                 nullptr,
                 rt};
}

Status deserialize_optional(OpsFn inner, Deserializer& d, void* out, void* (*emplace)(void*), void (*reset)(void*));
Status deserialize_list(OpsFn inner, Deserializer& d, void* out, void* (*push)(void*));
Status deserialize_string_map(OpsFn inner, Deserializer& d, void* out, void* (*slot)(void*, std::string&&));
Status deserialize_tuple(Deserializer& d, std::initializer_list<OpsFn> ops, std::initializer_list<void*> outs);
struct KeyedMapHooks {
  void* ctx;
  Status (*read_key)(void* ctx, Deserializer& d);
  void* (*slot)(void* ctx);  // the value place of the key just read
};
Status deserialize_keyed_map(OpsFn value, Deserializer& d, const KeyedMapHooks& hooks);
// The text a key value writes itself as (its string form).
std::string key_text(const TypeOps& ops, const void* key);

template <class T>
concept HasVariantType = requires { typename T::variant_type; };
template <class T>
struct variant_of {
  using type = T;
};
template <HasVariantType T>
struct variant_of<T> {
  using type = typename T::variant_type;
};

template <class T>
struct is_record_decl : std::false_type {};
template <class T, std::size_t N>
struct is_record_decl<RecordDecl<T, N>> : std::true_type {};
template <class T>
struct is_enum_decl : std::false_type {};
template <class T, std::size_t N>
struct is_enum_decl<EnumDecl<T, N>> : std::true_type {};
template <class T>
struct is_text_decl : std::false_type {};
template <class T>
struct is_text_decl<TextValueDecl<T>> : std::true_type {};

template <class P>
constexpr VariantKind variant_kind() {
  if constexpr (std::is_same_v<P, Unit> || std::is_same_v<P, std::monostate>) {
    return VariantKind::Unit;
  } else if constexpr (is_record_decl<std::remove_cvref_t<decltype(schema<P>)>>::value) {
    return schema<P>.kind == RecordKind::StructVariant ? VariantKind::Struct : VariantKind::Newtype;
  } else {
    return VariantKind::Newtype;
  }
}

template <class V, std::size_t I>
void* emplace_alt(void* v) {
  auto& p = static_cast<V*>(v)->template emplace<I>();
  return &p;
}

template <class T>
const TypeOps& make_enum_ops() {
  constexpr const auto& decl = schema<T>;
  if constexpr (std::is_enum_v<T>) {
    static constexpr EnumAccessors acc{
        [](const void* p) { return static_cast<std::size_t>(*static_cast<const T*>(p)); },
        [](void* p, std::size_t i) -> void* {
          *static_cast<T*>(p) = static_cast<T>(i);
          return nullptr;
        },
        [](const void*) -> const void* { return nullptr; }};
    static const TypeOps& o = enum_ops(decl.name, decl.tagging, decl.tag, decl.content, decl.variants.data(),
                                       decl.variants.size(), nullptr, 0, acc);
    return o;
  } else {
    using V = typename variant_of<T>::type;
    constexpr std::size_t n = std::variant_size_v<V>;
    static_assert(decl.tagging == Tagging::Untagged || decl.variants.size() == n, "one variant name per alternative");
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> const TypeOps& {
      static constexpr AltSpec alts[] = {
          AltSpec{variant_kind<std::variant_alternative_t<I, V>>(), &qnl_wire::ops<std::variant_alternative_t<I, V>>}...};
      static constexpr void* (*emplacers[])(void*) = {&emplace_alt<V, I>...};
      static constexpr EnumAccessors acc{
          [](const void* p) { return static_cast<const V*>(static_cast<const T*>(p))->index(); },
          [](void* p, std::size_t i) -> void* { return emplacers[i](static_cast<V*>(static_cast<T*>(p))); },
          [](const void* p) -> const void* {
            return std::visit([](const auto& x) -> const void* { return &x; },
                              *static_cast<const V*>(static_cast<const T*>(p)));
          }};
      static const TypeOps& o = enum_ops(decl.name, decl.tagging, decl.tag, decl.content, decl.variants.data(),
                                         decl.variants.size(), alts, n, acc);
      return o;
    }(std::make_index_sequence<n>{});
  }
}

}  // namespace detail

// ---------------------------------------------------------------- codecs

// How a type reads and writes. Specialise `Codec<T>::ops()` for a hand-made codec; declared
// types (schema<T>) and the built-in types need nothing.
namespace detail {
// The run-time hooks of a type declared with `text_value<T>(...)`.
template <class T>
const TextRt& schema_text_rt() {
  static const TextRt rt{schema<T>.expecting,
                         [](std::string_view text, void* out, std::string& error) {
                           auto r = schema<T>.parse(text);
                           if (!r) {
                             error = std::move(r.error());
                             return false;
                           }
                           *static_cast<T*>(out) = std::move(*r);
                           return true;
                         },
                         [](const void* in) { return schema<T>.format(*static_cast<const T*>(in)); }};
  return rt;
}
}  // namespace detail

template <class T>
struct Codec {
  static const TypeOps& ops() {
    using D = std::remove_cvref_t<decltype(schema<T>)>;
    if constexpr (detail::is_record_decl<D>::value) {
      constexpr const auto& decl = schema<T>;
      static const TypeOps& o = detail::record_ops(decl.name, decl.kind, decl.fields.data(), decl.fields.size());
      return o;
    } else if constexpr (detail::is_enum_decl<D>::value) {
      return detail::make_enum_ops<T>();
    } else if constexpr (detail::is_text_decl<D>::value) {
      static const TypeOps o = detail::text_ops(&detail::schema_text_rt<T>());
      return o;
    } else {
      static_assert(!std::is_same_v<D, NoSchema>, "declare qnl_wire::schema<T> or specialise qnl_wire::Codec<T>");
      return *static_cast<const TypeOps*>(nullptr);
    }
  }
};

template <class T>
const TypeOps& ops() {
  return Codec<T>::ops();
}

// Built-in codecs (defined in the library).
template <> struct Codec<bool> { static const TypeOps& ops(); };
template <> struct Codec<std::uint8_t> { static const TypeOps& ops(); };
template <> struct Codec<std::uint16_t> { static const TypeOps& ops(); };
template <> struct Codec<std::uint32_t> { static const TypeOps& ops(); };
template <> struct Codec<std::uint64_t> { static const TypeOps& ops(); };
template <> struct Codec<std::int8_t> { static const TypeOps& ops(); };
template <> struct Codec<std::int16_t> { static const TypeOps& ops(); };
template <> struct Codec<std::int32_t> { static const TypeOps& ops(); };
template <> struct Codec<std::int64_t> { static const TypeOps& ops(); };
template <> struct Codec<double> { static const TypeOps& ops(); };
template <> struct Codec<float> { static const TypeOps& ops(); };
template <> struct Codec<std::string> { static const TypeOps& ops(); };
template <> struct Codec<Unit> { static const TypeOps& ops(); };
template <> struct Codec<JsonValue> { static const TypeOps& ops(); };
template <> struct Codec<Content> { static const TypeOps& ops(); };
// RFC 3339 text ("an RFC 3339 formatted date and time string"), written with "Z".
template <> struct Codec<UtcTimestamp> { static const TypeOps& ops(); };
// UUID text ("a formatted UUID string"), written hyphenated in lower case.
template <> struct Codec<Uuid> { static const TypeOps& ops(); };
template <> struct Codec<Ulid> { static const TypeOps& ops(); };
// Semantic version text ("semver version").
template <> struct Codec<SemVer> { static const TypeOps& ops(); };
// Bytes: unpadded base64url text.
template <> struct Codec<Bytes> { static const TypeOps& ops(); };

// Alternative codecs for `.with<C>()`.
struct ByteArrayCodec { static const TypeOps& ops(); };   // Bytes as [1,2,3]
struct HexCodec { static const TypeOps& ops(); };         // Bytes as lower-case hex text
struct Base64Codec { static const TypeOps& ops(); };      // Bytes as padded standard base64
struct UsizeCodec { static const TypeOps& ops(); };       // std::uint64_t named "usize"
// std::string named "path string"; a path that is not valid UTF-8 cannot be written (the checked
// writers fail with "path contains invalid UTF-8 characters").
struct PathCodec { static const TypeOps& ops(); };
struct TimestampPlusZeroCodec { static const TypeOps& ops(); };  // UtcTimestamp written "+00:00"
// A 32-byte digest held as Bytes: unpadded base64url text in JSON, a byte string in CBOR.
struct Digest32Codec { static const TypeOps& ops(); };

template <class U>
struct Codec<std::optional<U>> {
  static const TypeOps& ops() {
    static const TypeOps o{
        [](const TypeOps&, Deserializer& d, void* out) {
          return detail::deserialize_optional(
              &qnl_wire::ops<U>, d, out,
              [](void* p) -> void* { return &static_cast<std::optional<U>*>(p)->emplace(); },
              [](void* p) { static_cast<std::optional<U>*>(p)->reset(); });
        },
        [](const TypeOps&, Emitter& e, const void* in) {
          const auto& v = *static_cast<const std::optional<U>*>(in);
          if (v) {
            qnl_wire::ops<U>().serialize(e, &*v);
          } else {
            e.null();
          }
        },
        [](const void* in) { return !static_cast<const std::optional<U>*>(in)->has_value(); },
        nullptr};
    return o;
  }
};

template <class U>
struct Codec<std::vector<U>> {
  static const TypeOps& ops() {
    static const TypeOps o{
        [](const TypeOps&, Deserializer& d, void* out) {
          static_cast<std::vector<U>*>(out)->clear();
          return detail::deserialize_list(&qnl_wire::ops<U>, d, out, [](void* p) -> void* {
            return &static_cast<std::vector<U>*>(p)->emplace_back();
          });
        },
        [](const TypeOps&, Emitter& e, const void* in) {
          const auto& v = *static_cast<const std::vector<U>*>(in);
          e.begin_array_of(v.size());
          for (const auto& x : v) qnl_wire::ops<U>().serialize(e, &x);
          e.end_array();
        },
        nullptr,
        [](const void* in) { return static_cast<const std::vector<U>*>(in)->empty(); }};
    return o;
  }
};

template <class U>
struct Codec<std::map<std::string, U>> {
  static const TypeOps& ops() {
    using M = std::map<std::string, U>;
    static const TypeOps o{
        [](const TypeOps&, Deserializer& d, void* out) {
          static_cast<M*>(out)->clear();
          return detail::deserialize_string_map(&qnl_wire::ops<U>, d, out, [](void* p, std::string&& k) -> void* {
            auto& slot = (*static_cast<M*>(p))[std::move(k)];
            slot = U{};
            return &slot;
          });
        },
        [](const TypeOps&, Emitter& e, const void* in) {
          const auto& m = *static_cast<const M*>(in);
          e.begin_object_of(m.size());
          for (const auto& [k, v] : m) {
            e.key(k);
            qnl_wire::ops<U>().serialize(e, &v);
          }
          e.end_object();
        },
        nullptr,
        [](const void* in) { return static_cast<const M*>(in)->empty(); }};
    return o;
  }
};

// A map kept in a hash table: written in its iteration order (no order is promised).
template <class U>
struct Codec<std::unordered_map<std::string, U>> {
  static const TypeOps& ops() {
    using M = std::unordered_map<std::string, U>;
    static const TypeOps o{
        [](const TypeOps&, Deserializer& d, void* out) {
          static_cast<M*>(out)->clear();
          return detail::deserialize_string_map(&qnl_wire::ops<U>, d, out, [](void* p, std::string&& k) -> void* {
            auto& slot = (*static_cast<M*>(p))[std::move(k)];
            slot = U{};
            return &slot;
          });
        },
        [](const TypeOps&, Emitter& e, const void* in) {
          const auto& m = *static_cast<const M*>(in);
          e.begin_object_of(m.size());
          for (const auto& [k, v] : m) {
            e.key(k);
            qnl_wire::ops<U>().serialize(e, &v);
          }
          e.end_object();
        },
        nullptr,
        [](const void* in) { return static_cast<const M*>(in)->empty(); }};
    return o;
  }
};

// A member codec from a parser and a formatter of text, for `.with<...>()`:
//   field<&Claim::digest>("digest").with<TextCodec<Bytes, &parse_sha256, &format_digest>>()
// reads a JSON string ("a string" for other values) and fails with the parser's message.
template <class U, std::expected<U, std::string> (*Parse)(std::string_view), std::string (*Format)(const U&)>
struct TextCodec {
  static const TypeOps& ops() {
    static const detail::TextRt rt{
        "a string",
        [](std::string_view text, void* out, std::string& error) {
          auto r = Parse(text);
          if (!r) {
            error = std::move(r.error());
            return false;
          }
          *static_cast<U*>(out) = std::move(*r);
          return true;
        },
        [](const void* in) { return Format(*static_cast<const U*>(in)); }};
    static const TypeOps o = detail::text_ops(&rt);
    return o;
  }
};

// A pair travels as a two-element array ("a tuple of size 2").
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static const TypeOps& ops() {
    static const TypeOps o{
        [](const TypeOps&, Deserializer& d, void* out) {
          auto& p = *static_cast<std::pair<A, B>*>(out);
          return detail::deserialize_tuple(d, {&qnl_wire::ops<A>, &qnl_wire::ops<B>}, {&p.first, &p.second});
        },
        [](const TypeOps&, Emitter& e, const void* in) {
          const auto& p = *static_cast<const std::pair<A, B>*>(in);
          e.begin_array_of(2);
          qnl_wire::ops<A>().serialize(e, &p.first);
          qnl_wire::ops<B>().serialize(e, &p.second);
          e.end_array();
        }};
    return o;
  }
};

// A map whose keys are enum names (or any type read from a key string).
template <class K, class V>
  requires(!std::is_same_v<K, std::string>)
struct Codec<std::map<K, V>> {
  static const TypeOps& ops() {
    using M = std::map<K, V>;
    static const TypeOps o{
        [](const TypeOps&, Deserializer& d, void* out) {
          struct Ctx {
            M* map;
            K key{};
          } ctx{static_cast<M*>(out)};
          ctx.map->clear();
          detail::KeyedMapHooks hooks{
              &ctx,
              [](void* c, Deserializer& kd) {
                auto& x = *static_cast<Ctx*>(c);
                x.key = K{};
                return qnl_wire::ops<K>().deserialize(kd, &x.key);
              },
              [](void* c) -> void* {
                auto& x = *static_cast<Ctx*>(c);
                auto& slot = (*x.map)[std::move(x.key)];
                slot = V{};
                return &slot;
              }};
          return detail::deserialize_keyed_map(&qnl_wire::ops<V>, d, hooks);
        },
        [](const TypeOps&, Emitter& e, const void* in) {
          const auto& m = *static_cast<const M*>(in);
          e.begin_object_of(m.size());
          for (const auto& [k, v] : m) {
            e.key(detail::key_text(qnl_wire::ops<K>(), &k));
            qnl_wire::ops<V>().serialize(e, &v);
          }
          e.end_object();
        },
        nullptr,
        [](const void* in) { return static_cast<const M*>(in)->empty(); }};
    return o;
  }
};

// The wire name of a value of a declared C++ enum ("" for a value outside its table, and for a
// variant named by `variant_from`): the text form of the vocabularies whose text and wire name
// agree.
template <class E>
  requires std::is_enum_v<E>
constexpr std::string_view wire_name(E v) {
  const auto& names = schema<E>.variants;
  auto i = static_cast<std::size_t>(v);
  return i < names.size() ? names[i].name : std::string_view();
}

// ---------------------------------------------------------------- entry points

// Whole JSON document: the value, then only whitespace.
template <class T>
Result<T> from_json(std::string_view text, JsonReader::Input mode = JsonReader::Input::Bytes) {
  T out{};
  JsonReader r(text, mode);
  if (auto s = read_stream(r, ops<T>(), &out); !s) return fail(std::move(s.error()));
  if (auto e = r.end(); !e) return fail(std::move(e.error()));
  return out;
}

// One value at the reader's position (the reader stands after it on success).
template <class T>
Status read_json(JsonReader& r, T& out) {
  return read_stream(r, ops<T>(), &out);
}

// From a buffered value that the read may take apart (BC).
template <class T>
Result<T> from_content(Content c) {
  T out{};
  if (auto s = read_consume(c, ops<T>(), &out); !s) return fail(std::move(s.error()));
  return out;
}

// From a buffered value that stays as it is (BI).
template <class T>
Result<T> from_content_ref(const Content& c) {
  T out{};
  if (auto s = read_inspect(c, ops<T>(), &out); !s) return fail(std::move(s.error()));
  return out;
}

template <class T>
Result<T> from_json_value(const JsonValue& v) {
  return from_content<T>(to_content(v));
}

template <class T>
void write_json(JsonWriter& w, const T& v) {
  write_text(w, ops<T>(), &v);
}

template <class T>
std::string to_json(const T& v, JsonWriter::Style style = JsonWriter::Style::Compact) {
  std::string out;
  JsonWriter w(out, style);
  write_text(w, ops<T>(), &v);
  return out;
}

// The JSON-value writer.
template <class T>
JsonValue to_json_value_of(const T& v) {
  return write_value(ops<T>(), &v);
}

// The checked writers: the text (or value) or the failure of a value that cannot be written
// ("path contains invalid UTF-8 characters"); the unchecked ones above write such a value as is.
template <class T>
Result<std::string> encode_json(const T& v, JsonWriter::Style style = JsonWriter::Style::Compact) {
  return write_text_checked(ops<T>(), &v, style == JsonWriter::Style::Pretty);
}
template <class T>
Result<JsonValue> encode_json_value(const T& v) {
  return write_value_checked(ops<T>(), &v);
}

// The CBOR encoding (maps of definite length, keys in declaration order); `encode_cbor`
// (cbor.hpp) is the checked form.
template <class T>
Bytes to_cbor(const T& v) {
  Bytes out;
  write_cbor(out, ops<T>(), &v);
  return out;
}

// TOML document read into a buffered value (tables in document order), then read as T (BC).
Result<Content> parse_toml(std::string_view text);
template <class T>
Result<T> from_toml(std::string_view text) {
  auto c = parse_toml(text);
  if (!c) return fail(std::move(c.error()));
  return from_content<T>(std::move(*c));
}

}  // namespace qnl_wire
