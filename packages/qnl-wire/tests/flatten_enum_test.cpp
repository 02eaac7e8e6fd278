// Enums (of every tagging) and maps flattened into a record, and variants whose wire name is a
// setting.
#include <gtest/gtest.h>

#include "examples.hpp"
#include "qnl_wire/cbor.hpp"
#include "qnl_wire/read_paths.hpp"

using namespace qnl_wire;

namespace fl {

// Untagged body of two map-only shapes.
struct ShapeX {
  std::uint32_t x = 0;
  friend bool operator==(const ShapeX&, const ShapeX&) = default;
};
struct ShapeY {
  std::string y;
  friend bool operator==(const ShapeY&, const ShapeY&) = default;
};
struct Body : Enum<ShapeX, ShapeY> {
  using Enum::Enum;
};
struct Holder {
  std::uint32_t id = 0;
  Body body;
  friend bool operator==(const Holder&, const Holder&) = default;
};

// A local copy of the channel message's shapes: tried as request, response, notification.
struct Id : Enum<std::string, std::int64_t> {
  using Enum::Enum;
};
struct Req {
  std::string method;
  std::optional<JsonValue> params;
  Id id;
};
struct Resp {
  std::optional<JsonValue> result;
  std::optional<JsonValue> error;
  Id id;
};
struct Notif {
  std::string method;
  std::optional<JsonValue> params;
};
struct MsgBody : Enum<Req, Resp, Notif> {
  using Enum::Enum;
};
struct Msg {
  std::string jsonrpc;
  MsgBody body;
  std::optional<std::string> meta;
};

// Internally, externally and adjacently tagged enums flattened, and a flattened map.
struct Disk {
  std::string path;
};
struct Net {
  std::uint16_t port = 0;
};
struct Kind : Enum<Disk, Net, Unit> {
  using Enum::Enum;
};
struct WithKind {
  std::string name;
  Kind kind;
};
struct Choice : Enum<ex::Process, std::uint32_t, Unit> {
  using Enum::Enum;
};
struct WithChoice {
  std::uint32_t id = 0;
  Choice choice;
};
struct WithPlatform {
  std::uint32_t id = 0;
  ex::PlatformId platform;
};
struct WithExtra {
  std::string name;
  std::map<std::string, std::uint32_t> extra;
};

// A profile named by a setting.
std::string& profile_setting() {
  static std::string uri = "tag:example.test,2025:rats-multi-platform-v1";
  return uri;
}
std::string profile_uri() { return profile_setting(); }
struct Profile : Enum<Unit, std::string> {
  using Enum::Enum;
};
enum class Mode { Builtin, Open };
struct Moded {
  std::string kind;
  Mode mode = Mode::Builtin;
};

}  // namespace fl

using namespace fl;

template <>
inline constexpr auto qnl_wire::schema<ShapeX> = record<ShapeX>("ShapeX", field<&ShapeX::x>("x"));
template <>
inline constexpr auto qnl_wire::schema<ShapeY> = record<ShapeY>("ShapeY", field<&ShapeY::y>("y"));
template <>
inline constexpr auto qnl_wire::schema<Body> = untagged_enum<Body>("Body");
template <>
inline constexpr auto qnl_wire::schema<Holder> =
    record<Holder>("Holder", field<&Holder::id>("id"), flatten<&Holder::body>());

template <>
inline constexpr auto qnl_wire::schema<Id> = untagged_enum<Id>("Id");
template <>
inline constexpr auto qnl_wire::schema<Req> =
    struct_variant<Req>("MsgBody::Request", field<&Req::method>("method"),
                        field<&Req::params>("params").omit_if_absent(), field<&Req::id>("id"));
template <>
inline constexpr auto qnl_wire::schema<Resp> =
    struct_variant<Resp>("MsgBody::Response", field<&Resp::result>("result").omit_if_absent(),
                         field<&Resp::error>("error").omit_if_absent(), field<&Resp::id>("id"));
template <>
inline constexpr auto qnl_wire::schema<Notif> = struct_variant<Notif>(
    "MsgBody::Notification", field<&Notif::method>("method"), field<&Notif::params>("params").omit_if_absent());
template <>
inline constexpr auto qnl_wire::schema<MsgBody> = untagged_enum<MsgBody>("MsgBody");
template <>
inline constexpr auto qnl_wire::schema<Msg> =
    record<Msg>("Msg", field<&Msg::jsonrpc>("jsonrpc"), flatten<&Msg::body>(), field<&Msg::meta>("meta").omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<Disk> = struct_variant<Disk>("Kind::Disk", field<&Disk::path>("path"));
template <>
inline constexpr auto qnl_wire::schema<Net> = struct_variant<Net>("Kind::Net", field<&Net::port>("port"));
template <>
inline constexpr auto qnl_wire::schema<Kind> = internal_enum<Kind>("Kind", "type", "disk", "net", "none");
template <>
inline constexpr auto qnl_wire::schema<WithKind> =
    record<WithKind>("WithKind", field<&WithKind::name>("name"), flatten<&WithKind::kind>());
template <>
inline constexpr auto qnl_wire::schema<Choice> = external_enum<Choice>("Choice", "process", "count", "nothing");
template <>
inline constexpr auto qnl_wire::schema<WithChoice> =
    record<WithChoice>("WithChoice", field<&WithChoice::id>("id"), flatten<&WithChoice::choice>());
template <>
inline constexpr auto qnl_wire::schema<WithPlatform> =
    record<WithPlatform>("WithPlatform", field<&WithPlatform::id>("id"), flatten<&WithPlatform::platform>());
template <>
inline constexpr auto qnl_wire::schema<WithExtra> =
    record<WithExtra>("WithExtra", field<&WithExtra::name>("name"), flatten<&WithExtra::extra>());

template <>
inline constexpr auto qnl_wire::schema<Profile> =
    external_enum<Profile>("EatProfile", variant_from(&profile_uri).named("RatsMultiPlatformV1"), "Custom");
template <>
inline constexpr auto qnl_wire::schema<Mode> =
    unit_enum<Mode>("Mode", variant_from(&profile_uri).named("Builtin"), "open");
template <>
inline constexpr auto qnl_wire::schema<Moded> =
    record<Moded>("Moded", field<&Moded::kind>("kind"), field<&Moded::mode>("mode"));

namespace {

// What a read gives over every path: "<variant index> <compact JSON written back>" or the error
// (stream errors carry their position, so only buffered errors are compared whole).
template <class T, class Index>
std::string read_back(std::string_view json, ReadPath p, Index index) {
  auto r = read_over<T>(json, p);
  if (!r) return r.error().message;
  return std::to_string(index(*r)) + " " + to_json(*r);
}

struct FlatCase {
  std::string json;
  std::string want;  // the same over the three paths
};

template <class T, class Index>
void check_paths(std::initializer_list<FlatCase> cases, Index index) {
  for (const auto& c : cases)
    for (auto p : kReadPaths) EXPECT_EQ(read_back<T>(c.json, p, index), c.want) << c.json << " path " << int(p);
}

TEST(FlattenedEnum, UntaggedBodyReadsItsAlternativeAndWritesInline) {
  auto index = [](const Holder& h) { return h.body.index(); };
  check_paths<Holder>({
                          {R"({"x":1,"id":3})", R"(0 {"id":3,"x":1})"},
                          {R"({"id":3,"y":"a"})", R"(1 {"id":3,"y":"a"})"},
                          {R"({"id":3,"y":"a","x":"no"})", R"(1 {"id":3,"y":"a"})"},
                          {R"({"id":3})", "data did not match any variant of untagged enum Body"},
                          {R"({"x":1})", "missing field `id`"},
                          {R"([3,{"x":1}])", "invalid type: sequence, expected struct Holder"},
                      },
                      index);
  EXPECT_EQ(hex_encode(to_cbor(Holder{3, ShapeY{"a"}})), "a26269640361796161");
}

TEST(FlattenedEnum, MessageBodiesAreTriedAsRequestResponseNotification) {
  auto index = [](const Msg& m) { return m.body.index(); };
  check_paths<Msg>(
      {
          {R"({"jsonrpc":"2.0","method":"posture.query","params":{"a":1},"id":7})",
           R"(0 {"jsonrpc":"2.0","method":"posture.query","params":{"a":1},"id":7})"},
          {R"({"id":"a1","jsonrpc":"2.0","method":"policy.changed","meta":"m"})",
           R"(0 {"jsonrpc":"2.0","method":"policy.changed","id":"a1","meta":"m"})"},
          {R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"m"}})",
           R"(1 {"jsonrpc":"2.0","error":{"code":-32601,"message":"m"},"id":7})"},
          {R"({"jsonrpc":"2.0","id":7})", R"(1 {"jsonrpc":"2.0","id":7})"},
          {R"({"jsonrpc":"2.0","method":"agent.heartbeat","params":{}})",
           R"(2 {"jsonrpc":"2.0","method":"agent.heartbeat","params":{}})"},
          {R"({"jsonrpc":"2.0","method":"x","id":1.5})", R"(2 {"jsonrpc":"2.0","method":"x"})"},
          {R"({"jsonrpc":"2.0","method":5,"id":7})", R"(1 {"jsonrpc":"2.0","id":7})"},
          {R"({"jsonrpc":"2.0","method":"x","params":null,"id":1})", R"(0 {"jsonrpc":"2.0","method":"x","id":1})"},
          {R"({"jsonrpc":"2.0","method":"a","method":"b","id":1})", R"(1 {"jsonrpc":"2.0","id":1})"},
          {R"({"jsonrpc":"2.0","params":{}})", "data did not match any variant of untagged enum MsgBody"},
      },
      index);
}

TEST(FlattenedEnum, EveryTaggingAndMapsFlattenByOneRule) {
  // Internally tagged: the tag and the variant's fields beside the record's own.
  check_paths<WithKind>({{R"({"path":"/","name":"n","type":"disk"})", R"(0 {"name":"n","type":"disk","path":"/"})"},
                         {R"({"name":"n","type":"none","port":1})", R"(2 {"name":"n","type":"none"})"},
                         {R"({"name":"n"})", "missing field `type`"}},
                        [](const WithKind& w) { return w.kind.index(); });
  // Externally tagged: the first key naming a variant.
  check_paths<WithChoice>({{R"({"count":5,"id":1})", R"(1 {"id":1,"count":5})"},
                           {R"({"id":1,"other":0,"process":{"pid":9}})", R"(0 {"id":1,"process":{"pid":9}})"},
                           {R"({"id":1})", "no variant of enum Choice found in flattened data"}},
                          [](const WithChoice& w) { return w.choice.index(); });
  // Adjacently tagged: tag and content keys.
  check_paths<WithPlatform>({{R"({"value":7,"kind":"numeric","id":1})", R"(0 {"id":1,"kind":"numeric","value":7})"}},
                            [](const WithPlatform& w) { return w.platform.index(); });
  // A map takes every key the record does not name.
  check_paths<WithExtra>({{R"({"a":1,"name":"n","b":2})", R"(0 {"name":"n","a":1,"b":2})"}},
                         [](const WithExtra&) { return 0; });

  // The CBOR writer writes the same members, with exact counts.
  EXPECT_EQ(hex_encode(to_cbor(WithKind{"n", Disk{"/"}})), "a3646e616d65616e6474797065646469736b6470617468612f");
  EXPECT_EQ(hex_encode(to_cbor(WithChoice{1, Choice{std::uint32_t{5}}})), "a26269640165636f756e7405");
  EXPECT_EQ(hex_encode(to_cbor(WithExtra{"n", {{"a", 1}}})), "a2646e616d65616e616101");
  EXPECT_EQ(to_json_value_of(WithChoice{1, Choice{ex::Process{9}}}),
            *from_json<JsonValue>(R"({"id":1,"process":{"pid":9}})"));

  // A value with no members of its own cannot be flattened.
  auto unit = encode_json(WithChoice{1, Choice{Unit{}}});
  ASSERT_FALSE(unit);
  EXPECT_EQ(unit.error().message, "can only flatten structs and maps (got a string)");
  auto cbor = encode_cbor(WithChoice{1, Choice{Unit{}}});
  ASSERT_FALSE(cbor);
}

TEST(VariantFromSetting, IsReadWrittenAndListedAsTheSettingIsNow) {
  profile_setting() = "tag:example.test,2025:rats-multi-platform-v1";
  const Profile builtin{Unit{}};
  EXPECT_EQ(to_json(builtin), R"("tag:example.test,2025:rats-multi-platform-v1")");
  EXPECT_EQ(to_json(Profile{std::string("tag:example.test,2025:rats-multi-platform-v1")}),
            R"({"Custom":"tag:example.test,2025:rats-multi-platform-v1"})");
  EXPECT_EQ(to_json_value_of(builtin), JsonValue("tag:example.test,2025:rats-multi-platform-v1"));
  EXPECT_EQ(hex_encode(to_cbor(Profile{Unit{}})).substr(0, 4), "782c");  // a 44-byte text
  for (auto p : kReadPaths) {
    auto r = read_over<Profile>(R"("tag:example.test,2025:rats-multi-platform-v1")", p);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->index(), 0u);
    EXPECT_EQ(read_over<Profile>(R"("tag:example.test,2025:rats-multi-platform-v")", p).error().message,
              "unknown variant `tag:example.test,2025:rats-multi-platform-v`, expected "
              "`tag:example.test,2025:rats-multi-platform-v1` or `Custom`");
  }
  EXPECT_EQ(from_json<Profile>(R"({"Custom":"x"})")->index(), 1u);

  // A new setting is followed at once, by a unit enum too.
  profile_setting() = "tag:other.test,2025:rats-multi-platform-v1";
  EXPECT_EQ(to_json(builtin), R"("tag:other.test,2025:rats-multi-platform-v1")");
  EXPECT_EQ(from_json<Profile>(R"("tag:example.test,2025:rats-multi-platform-v1")").error().message,
            "unknown variant `tag:example.test,2025:rats-multi-platform-v1`, expected "
            "`tag:other.test,2025:rats-multi-platform-v1` or `Custom`");
  EXPECT_EQ(to_json(Moded{"k", Mode::Builtin}), R"({"kind":"k","mode":"tag:other.test,2025:rats-multi-platform-v1"})");
  auto m = from_json<Moded>(R"({"kind":"k","mode":"tag:other.test,2025:rats-multi-platform-v1"})");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->mode, Mode::Builtin);
  profile_setting() = "tag:example.test,2025:rats-multi-platform-v1";
}

}  // namespace
