#include <gtest/gtest.h>

#include "examples.hpp"
#include "qnl_wire/read_paths.hpp"

using namespace qnl_wire;
using namespace ex;

namespace {

struct Gauges {
  std::uint8_t level = 0;
  std::int8_t offset = 0;
  std::vector<std::int16_t> samples;
  std::optional<std::uint32_t> limit;
  float ratio = 0;
  std::uint64_t count = 0;
  bool on = false;
  JsonValue extra;
  std::string label;
};
}  // namespace

template <>
inline constexpr auto qnl_wire::schema<Gauges> = qnl_wire::record<Gauges>(
    "Gauges", field<&Gauges::level>("level"), field<&Gauges::offset>("offset"), field<&Gauges::samples>("samples"),
    field<&Gauges::limit>("limit"), field<&Gauges::ratio>("ratio"), field<&Gauges::count>("count").with<UsizeCodec>(),
    field<&Gauges::on>("on"), field<&Gauges::extra>("extra"), field<&Gauges::label>("label"));

namespace {

// One input through S, BC and BI: the S text (with its position) and the buffered text.
using Path = ReadPath;
constexpr Path S = ReadPath::Stream, BC = ReadPath::Consume, BI = ReadPath::Inspect;

template <class T>
std::string read_as(std::string_view json, Path p) {
  return read_outcome<T>(json, p);
}

struct Case {
  const char* json;
  const char* s;
  const char* bc;
  const char* bi = nullptr;  // null: same as bc
};

template <class T>
void check(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(read_as<T>(c.json, S), c.s) << "S " << c.json;
    EXPECT_EQ(read_as<T>(c.json, BC), c.bc) << "BC " << c.json;
    EXPECT_EQ(read_as<T>(c.json, BI), c.bi ? c.bi : c.bc) << "BI " << c.json;
  }
}

TEST(Record, ObjectAndArrayFormsReadTheSame) {
  const char* obj =
      R"({"local_addr":"0.0.0.0","local_port":53,"remote_addr":"","remote_port":0,"rx_queue":1,"tx_queue":2})";
  const char* arr = R"(["0.0.0.0",53,"",0,null,1,2])";
  auto a = from_json<UdpSocket>(obj);
  auto b = from_json<UdpSocket>(arr);
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->local_port, 53);
  EXPECT_FALSE(a->interface_name);
  EXPECT_EQ(to_json(*a), obj);
}

TEST(Record, PresenceAndLengthRules) {
  check<UdpSocket>({
      {"{}", "missing field `local_addr` at line 1 column 2", "missing field `local_addr`"},
      {"[]", "invalid length 0, expected struct UdpSocket with 7 elements at line 1 column 2",
       "invalid length 0, expected struct UdpSocket with 7 elements"},
      {R"(["a",1,"b",2,null,3])", "invalid length 6, expected struct UdpSocket with 7 elements at line 1 column 20",
       "invalid length 6, expected struct UdpSocket with 7 elements"},
      {R"(["a",1,"b",2,null,3,4,5])", "trailing characters at line 1 column 23",
       "invalid length 8, expected 7 elements in sequence"},
      {R"(["a",1,"b",2,null,3,4,])", "trailing comma at line 1 column 23",
       "trailing comma at line 1 column 23"},
      {R"(["a",1,"b",2,"eth0",3])", "invalid length 6, expected struct UdpSocket with 7 elements at line 1 column 22",
       "invalid length 6, expected struct UdpSocket with 7 elements"},
      {R"({"local_port":1,"local_port":1})", "duplicate field `local_port` at line 1 column 28",
       "duplicate field `local_port`"},
      {R"({"local_port":1,"local_port" :x})", "duplicate field `local_port` at line 1 column 29",
       "expected value at line 1 column 31"},
      {R"({"Local_Port":1,"local_addr":"a","local_port":70000})",
       "invalid value: integer `70000`, expected u16 at line 1 column 51", "invalid value: integer `70000`, expected u16"},
      {R"({"local_port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 16",
       "invalid value: integer `-1`, expected u16"},
      {R"({"local_port":5.0})", "invalid type: floating point `5.0`, expected u16 at line 1 column 17",
       "invalid type: floating point `5.0`, expected u16"},
      {R"({"local_addr":null})", "invalid type: null, expected a string at line 1 column 18",
       "invalid type: null, expected a string"},
      {"true", "invalid type: boolean `true`, expected struct UdpSocket at line 1 column 4",
       "invalid type: boolean `true`, expected struct UdpSocket"},
      {"null", "invalid type: null, expected struct UdpSocket at line 1 column 4",
       "invalid type: null, expected struct UdpSocket"},
      {R"("x")", "invalid type: string \"x\", expected struct UdpSocket at line 1 column 3",
       "invalid type: string \"x\", expected struct UdpSocket"},
  });
}

TEST(Record, UnknownKeysAreSkippedAtAnyDepth) {
  std::string deep = R"({"x":)" + std::string(200, '[') + std::string(200, ']') +
                     R"(,"local_addr":"a","local_port":1,"remote_addr":"b","remote_port":2,"rx_queue":3,"tx_queue":4})";
  EXPECT_EQ(read_as<UdpSocket>(deep, S), "ok");
  std::string in_field = R"({"local_addr":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_EQ(read_as<UdpSocket>(in_field, S), "invalid type: sequence, expected a string at line 1 column 14");
  std::string in_value = R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_EQ((read_as<std::map<std::string, JsonValue>>(in_value, S)),
            "recursion limit exceeded at line 1 column 132");
}

TEST(Record, DefaultsOptionalsAndWriters) {
  auto r = from_json<Rule>(R"({"direction":"outbound","quick":true})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->direction, Direction::Outbound);
  EXPECT_EQ(r->priority, 100u);
  EXPECT_FALSE(r->comment);
  EXPECT_EQ(to_json(*r), R"({"direction":"outbound","quick":true,"comment":null,"priority":100})");
  r->tags = {"a"};
  r->port = 22;
  EXPECT_EQ(to_json(*r, JsonWriter::Style::Pretty),
            "{\n  \"direction\": \"outbound\",\n  \"port\": 22,\n  \"quick\": true,\n  \"tags\": [\n    \"a\"\n  ],\n"
            "  \"comment\": null,\n  \"priority\": 100\n}");
  // Array form: defaulted trailing members may be left out; optionals may not.
  check<Rule>({
      {R"(["inbound",null,false,[],"c"])", "ok", "ok"},
      {R"(["inbound",null,false])", "invalid length 4, expected struct Rule with 6 elements at line 1 column 22",
       "invalid length 4, expected struct Rule with 6 elements"},
      {R"({"quick":true})", "missing field `direction` at line 1 column 14", "missing field `direction`"},
      {R"({"direction":"Outbound","quick":true})",
       "unknown variant `Outbound`, expected one of `inbound`, `outbound`, `forward` at line 1 column 23",
       "unknown variant `Outbound`, expected one of `inbound`, `outbound`, `forward`"},
      {R"({"direction":{"inbound":null},"quick":true})", "ok", "ok"},
      {R"({"direction":{"inbound":{}},"quick":true})",
       "invalid type: map, expected unit at line 1 column 24", "ok", "invalid type: map, expected unit"},
      {R"({"direction":{"inbound":1},"quick":true})", "invalid type: integer `1`, expected unit at line 1 column 25",
       "invalid type: integer `1`, expected unit"},
      {R"({"direction":{},"quick":true})", "expected value at line 1 column 15"
       , "invalid value: map, expected map with a single key"},
      {R"({"direction":7,"quick":true})", "expected value at line 1 column 14",
       "invalid type: integer `7`, expected string or map"},
      {R"({"direction":"inbound","quick":true,"comment":null,"comment":"x"})",
       "duplicate field `comment` at line 1 column 60", "duplicate field `comment`"},
  });
}

TEST(Record, UnitEnumTexts) {
  check<Direction>({
      {R"("forward")", "ok", "ok"},
      {R"("x")", "unknown variant `x`, expected one of `inbound`, `outbound`, `forward` at line 1 column 3",
       "unknown variant `x`, expected one of `inbound`, `outbound`, `forward`"},
      {R"({"inbound":null,"outbound":null})", "expected value at line 1 column 16",
       "invalid value: map, expected map with a single key"},
      {"[\"inbound\"]", "expected value at line 1 column 1", "invalid type: sequence, expected string or map"},
  });
  EXPECT_EQ(to_json(Direction::Forward), R"("forward")");
  // A catch-all variant takes any other name.
  EXPECT_EQ(*from_json<Level>(R"("medium")"), Level::Unknown);
  EXPECT_EQ(*from_json<Level>(R"("high")"), Level::High);
}

TEST(Record, Base64UrlFieldErrorsCarryThePosition) {
  check<ImaLog>({
      {R"({"log_data":"-_8"})", "ok", "ok"},
      {R"({"log_data":"-_8="})", "Invalid padding at line 1 column 19", "Invalid padding"},
      {R"({"log_data":"+AA"})", "Invalid symbol 43, offset 0. at line 1 column 18", "Invalid symbol 43, offset 0."},
      {R"({"log_data":5})", "invalid type: integer `5`, expected a string at line 1 column 13",
       "invalid type: integer `5`, expected a string"},
      {"[]", "invalid length 0, expected struct ImaLog with 1 element at line 1 column 2",
       "invalid length 0, expected struct ImaLog with 1 element"},
      {R"(["","",""])", "trailing characters at line 1 column 5", "invalid length 3, expected 1 element in sequence"},
  });
  ImaLog log{{0xFB, 0xFF}};
  EXPECT_EQ(to_json(log), R"({"log_data":"-_8"})");
}

TEST(Record, ExternallyTaggedStructVariant) {
  check<EnvScope>({
      {R"("user")", "ok", "ok"},
      {R"({"system":null})", "ok", "ok"},
      {R"({"process":{"pid":42}})", "ok", "ok"},
      {R"({"process":[42]})", "ok", "ok"},
      {R"("process")", "invalid type: unit variant, expected struct variant",
       "invalid type: unit variant, expected struct variant"},
      {R"({"process":4242})", "invalid type: integer `4242`, expected struct variant EnvScope::Process at line 1 column 15",
       "invalid type: integer `4242`, expected struct variant"},
      {R"({"process":{}})", "missing field `pid` at line 1 column 13", "missing field `pid`"},
      {R"({"process":[]})", "invalid length 0, expected struct variant EnvScope::Process with 1 element at line 1 column 13",
       "invalid length 0, expected struct variant EnvScope::Process with 1 element"},
      {R"({"process":{"pid":1,"pid":2}})", "duplicate field `pid` at line 1 column 25", "duplicate field `pid`"},
      {R"({"global":null})", "unknown variant `global`, expected one of `system`, `user`, `process` at line 1 column 9",
       "unknown variant `global`, expected one of `system`, `user`, `process`"},
      {R"({"user":null,"x":1})", "expected value at line 1 column 13",
       "invalid value: map, expected map with a single key"},
  });
  EnvScope p{std::in_place_index<2>, Process{7}};
  EXPECT_EQ(to_json(p), R"({"process":{"pid":7}})");
  EXPECT_EQ(to_json(EnvScope{std::in_place_index<1>}), R"("user")");
}

TEST(Record, AdjacentlyTagged) {
  check<PlatformId>({
      {R"({"kind":"numeric","value":4294967295})", "ok", "ok"},
      {R"({"value":7,"kind":"numeric"})", "ok", "ok"},
      {R"({"kind":{"numeric":null},"value":7})", "ok", "ok"},
      {R"({"kind":"unknown"})", "ok", "ok"},
      {R"({"kind":"unknown","value":null})", "ok", "ok"},
      {R"(["unknown",null])", "ok", "ok"},
      {R"({"kind":"numeric","value":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 36",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"unknown","value":0})",
       "invalid type: integer `0`, expected unit variant PlatformId::Unknown at line 1 column 27",
       "invalid type: integer `0`, expected unit variant PlatformId::Unknown"},
      {R"(["unknown"])", "invalid length 1, expected adjacently tagged enum PlatformId at line 1 column 11",
       "invalid length 1, expected adjacently tagged enum PlatformId"},
      {R"([])", "invalid length 0, expected adjacently tagged enum PlatformId at line 1 column 2",
       "invalid length 0, expected adjacently tagged enum PlatformId"},
      {R"([{"numeric":null},1])", "invalid type: map, expected variant identifier at line 1 column 1",
       "invalid type: map, expected variant identifier"},
      {R"({"kind":"numeric"})", "missing field `value` at line 1 column 18", "missing field `value`"},
      {R"({"value":1})", "missing field `kind` at line 1 column 11", "missing field `kind`"},
      {R"({})", "missing field `kind` at line 1 column 2", "missing field `kind`"},
      {R"({"kind":"opaque","value":"a","kind":"opaque"})", "duplicate field `kind` at line 1 column 35",
       "duplicate field `kind`"},
      {R"({"kind":"Numeric","value":1})",
       "unknown variant `Numeric`, expected one of `numeric`, `opaque`, `unknown` at line 1 column 17",
       "unknown variant `Numeric`, expected one of `numeric`, `opaque`, `unknown`"},
      {R"({"kind":7,"value":1})", "expected value at line 1 column 9",
       "invalid type: integer `7`, expected string or map"},
      {R"("numeric")", "invalid type: string \"numeric\", expected adjacently tagged enum PlatformId at line 1 column 9",
       "invalid type: string \"numeric\", expected adjacently tagged enum PlatformId"},
      {R"(["numeric",1,2])", "trailing characters at line 1 column 14",
       "invalid length 3, expected 2 elements in sequence"},
  });
  EXPECT_EQ(to_json(PlatformId{std::in_place_index<0>, 7u}), R"({"kind":"numeric","value":7})");
  EXPECT_EQ(to_json(PlatformId{std::in_place_index<2>}), R"({"kind":"unknown"})");
}

TEST(Record, RecursiveAdjacentlyTagged) {
  const char* text =
      R"({"type":"table","value":{"a":{"type":"array","value":[{"type":"integer","value":-5},{"type":"null"}]},"b":{"type":"float","value":1.5}}})";
  auto v = from_json<ConfValue>(text);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(to_json(*v), text);
  check<ConfValue>({
      {R"({"value":5,"type":"integer"})", "ok", "ok"},
      {R"({"type":"null","value":0})", "invalid type: integer `0`, expected unit variant ConfValue::Null at line 1 column 24",
       "invalid type: integer `0`, expected unit variant ConfValue::Null"},
      {R"({"type":"string"})", "missing field `value` at line 1 column 17", "missing field `value`"},
      {R"({"type":"string","value":"a","value":"b"})", "duplicate field `value` at line 1 column 36",
       "duplicate field `value`"},
      {R"({"value":"x","value":"y"})", "duplicate field `value` at line 1 column 20", "duplicate field `value`"},
  });
}

TEST(Record, InternallyTagged) {
  check<NetworkConnection>({
      {R"({"protocol":"unix","path":"/run/x"})", "ok", "ok"},
      {R"({"path":"/run/x","protocol":"unix"})", "ok", "ok"},
      {R"(["unix","/run/x"])", "ok", "ok"},
      {R"({"protocol":"closed","extra":[1]})", "ok", "ok"},
      {R"(["closed"])", "ok", "ok"},
      {R"(["closed",1])", "invalid length 1, expected 0 elements in sequence",
       "invalid length 1, expected 0 elements in sequence"},
      {R"({"path":"/run/x"})", "missing field `protocol` at line 1 column 17", "missing field `protocol`"},
      {R"([])", "missing field `protocol` at line 1 column 2", "missing field `protocol`"},
      {R"({"protocol":"unix","protocol":"unix"})", "duplicate field `protocol` at line 1 column 29",
       "duplicate field `protocol`"},
      {R"({"protocol":"unix"})", "missing field `path`", "missing field `path`"},
      {R"({"protocol":"udp","local_addr":"a","local_port":1,"remote_addr":"b","remote_port":2,"rx_queue":3})",
       "missing field `tx_queue`", "missing field `tx_queue`"},
      {R"("unix")", "invalid type: string \"unix\", expected internally tagged enum NetworkConnection at line 1 column 6",
       "invalid type: string \"unix\", expected internally tagged enum NetworkConnection"},
      {R"({"protocol":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 13",
       "missing field `local_addr`"},
  });
  NetworkConnection c{std::in_place_index<2>, UnixSocket{"/run/x"}};
  EXPECT_EQ(to_json(c), R"({"protocol":"unix","path":"/run/x"})");
  EXPECT_EQ(to_json(NetworkConnection{std::in_place_index<3>}), R"({"protocol":"closed"})");
}

TEST(Record, Untagged) {
  check<Loose>({
      {"5", "ok", "ok"},
      {R"("five")", "ok", "ok"},
      {R"({"name":"n"})", "ok", "ok"},
      {"-1", "data did not match any variant of untagged enum Loose",
       "data did not match any variant of untagged enum Loose"},
  });
  auto l = from_json<Loose>(R"({"name":"n"})");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->index(), 2u);
  EXPECT_EQ(to_json(*l), R"({"name":"n"})");
}

TEST(Record, NestedBufferedErrorsTakeTheEnclosingPosition) {
  // The content is read from the buffer after the whole object, so the error is placed where
  // the enclosing reader stands.
  const char* text = R"([{"protocol":"unix"}, 1])";
  auto r = from_json<std::vector<NetworkConnection>>(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "missing field `path` at line 1 column 22");
}

TEST(Record, TupleRecords) {
  check<Tuple2>({
      {R"(["a",1])", "ok", "ok"},
      {R"(["a"])", "invalid length 1, expected tuple struct Tuple2 with 2 elements at line 1 column 5",
       "invalid length 1, expected tuple struct Tuple2 with 2 elements"},
      {R"({"a":"x","b":1})", "invalid type: map, expected tuple struct Tuple2 at line 1 column 0",
       "invalid type: map, expected tuple struct Tuple2"},
  });
  EXPECT_EQ(to_json(Tuple2{"x", 2}), R"(["x",2])");
}

TEST(Record, ScalarCodecs) {
  auto s = from_json<Stamped>(
      R"({"at":"2024-05-01T10:00:00+02:00","id":"67E55044-10B1-426F-9247-BB680E5FE0C8","digest":[1,255]})");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(to_json(*s),
            R"({"at":"2024-05-01T08:00:00Z","id":"67e55044-10b1-426f-9247-bb680e5fe0c8","digest":[1,255]})");
  check<Stamped>({
      {R"({"at":"2024-05-01T10:00:00"})", "premature end of input at line 1 column 27", "premature end of input"},
      {R"({"at":5})", "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 7",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {R"({"at":"2024-05-01T10:00:00Z","id":"xyz"})",
       "UUID parsing failed: invalid character: found `x` at 1 at line 1 column 39",
       "UUID parsing failed: invalid character: found `x` at 1"},
      {R"({"at":"2024-05-01T10:00:00Z","id":7})",
       "invalid type: integer `7`, expected a formatted UUID string at line 1 column 35",
       "invalid type: integer `7`, expected a formatted UUID string"},
      {R"({"at":"2024-05-01T10:00:00Z","id":"67e55044-10b1-426f-9247-bb680e5fe0c8","digest":[256]})",
       "invalid value: integer `256`, expected u8 at line 1 column 86", "invalid value: integer `256`, expected u8"},
  });
}

TEST(Record, Flatten) {
  auto o = from_json<Outer>(R"({"a":"x","id":"i","b":3,"z":1})");
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(o->inner.a, "x");
  EXPECT_EQ(o->inner.b, 3u);
  EXPECT_EQ(to_json(*o), R"({"id":"i","a":"x","b":3})");
  check<Outer>({
      {R"({"id":"i"})", "missing field `a` at line 1 column 10", "missing field `a`"},
      {R"(["i","x"])", "invalid type: sequence, expected struct Outer at line 1 column 0",
       "invalid type: sequence, expected struct Outer"},
  });
}

TEST(Record, ValueWriterMatchesTheCompactWriter) {
  Rule r;
  r.direction = Direction::Forward;
  r.tags = {"x", "y"};
  r.comment = "c\n";
  EXPECT_EQ(to_json_text(to_json_value_of(r)), to_json(r));
  ConfValue v{std::in_place_index<4>, ConfArray{ConfValue{std::in_place_index<1>, std::int64_t{-3}},
                                                ConfValue{std::in_place_index<6>}}};
  EXPECT_EQ(to_json_text(to_json_value_of(v)), to_json(v));
  auto back = from_json_value<ConfValue>(to_json_value_of(v));
  ASSERT_TRUE(back);
  EXPECT_EQ(to_json(*back), to_json(v));
  // A signed value that is not negative is the same value as the one parsed from its text.
  for (std::int64_t i : {std::int64_t{0}, std::int64_t{1700000000}, std::int64_t{-3}}) {
    EXPECT_EQ(to_json_value_of(i), *from_json<JsonValue>(std::to_string(i))) << i;
  }
}

TEST(Record, RoundTripsOverStreamAndBuffered) {
  UdpSocket u{"10.0.0.1", 5353, "10.0.0.2", 53, "eth0", 1, 2};
  for (auto style : {JsonWriter::Style::Compact, JsonWriter::Style::Pretty}) {
    auto text = to_json(u, style);
    EXPECT_EQ(*from_json<UdpSocket>(text), u);
    EXPECT_EQ(*from_content<UdpSocket>(*parse_content(text)), u);
  }
  NetworkConnection c{std::in_place_index<1>, u};
  auto text = to_json(c);
  auto back = from_json<NetworkConnection>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(std::get<1>(*back), u);
  EnvScope e{std::in_place_index<2>, Process{9}};
  EXPECT_EQ(std::get<2>(*from_content<EnvScope>(*parse_content(to_json(e)))), Process{9});
}

}  // namespace

namespace {

struct Manifest {
  std::string name;
  std::uint32_t version = 0;
  std::vector<ex::NetworkConnection> targets;
  std::optional<ex::ConfValue> setting;
  qnl_wire::UtcTimestamp built;
};

}  // namespace

template <>
inline constexpr auto qnl_wire::schema<Manifest> =
    qnl_wire::record<Manifest>("Manifest", qnl_wire::field<&Manifest::name>("name"),
                               qnl_wire::field<&Manifest::version>("version"),
                               qnl_wire::field<&Manifest::targets>("targets").defaulted(),
                               qnl_wire::field<&Manifest::setting>("setting"),
                               qnl_wire::field<&Manifest::built>("built"));

namespace {

TEST(Toml, ReadsRecordsInDocumentOrder) {
  const char* text = R"(
name = "pack"
version = 3
built = 2024-05-01T10:00:00+02:00

[[targets]]
protocol = "unix"
path = "/run/a"

[[targets]]
path = "/run/b"
protocol = "unix"

[setting]
value = 5
type = "integer"
)";
  auto c = parse_toml(text);
  ASSERT_TRUE(c) << c.error().text();
  // Keys keep their document order.
  EXPECT_EQ(c->as_map()[0].first, "name");
  EXPECT_EQ(c->as_map()[2].first, "built");
  auto m = from_toml<Manifest>(text);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->version, 3u);
  ASSERT_EQ(m->targets.size(), 2u);
  EXPECT_EQ(std::get<2>(m->targets[1]).path, "/run/b");
  EXPECT_EQ(std::get<1>(*m->setting), 5);
  EXPECT_EQ(format_rfc3339(m->built), "2024-05-01T08:00:00Z");
}

TEST(Toml, ErrorTexts) {
  auto missing = from_toml<Manifest>("name = \"x\"\nbuilt = 2024-05-01T10:00:00Z\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "missing field `version`");
  auto wrong = from_toml<Manifest>("name = 1\n");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "invalid type: integer `1`, expected a string");
  auto tag = from_toml<Manifest>("name = \"x\"\nversion = 1\nbuilt = 2024-05-01T10:00:00Z\n[[targets]]\nprotocol = \"ftp\"\n");
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error().text(), "unknown variant `ftp`, expected one of `tcp`, `udp`, `unix`, `closed`");
  auto syntax = parse_toml("a = \n");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().line, 1u);
}

}  // namespace

namespace {

TEST(Record, PairsAndEnumKeyedMaps) {
  using Pair = std::pair<std::string, std::string>;
  check<std::vector<Pair>>({
      {R"([["a","b"]])", "ok", "ok"},
      {R"([["a"]])", "invalid length 1, expected a tuple of size 2 at line 1 column 6",
       "invalid length 1, expected a tuple of size 2"},
      {R"([["a","b","c"]])", "trailing characters at line 1 column 11",
       "invalid length 3, expected 2 elements in sequence"},
      {R"([["a",1]])", "invalid type: integer `1`, expected a string at line 1 column 7",
       "invalid type: integer `1`, expected a string"},
  });
  using ByDirection = std::map<Direction, std::uint32_t>;
  auto m = from_json<ByDirection>(R"({"outbound":2,"inbound":1,"outbound":3})");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->at(Direction::Outbound), 3u);
  EXPECT_EQ(to_json(*m), R"({"inbound":1,"outbound":3})");
  check<ByDirection>({
      {R"({"sideways":1})",
       "unknown variant `sideways`, expected one of `inbound`, `outbound`, `forward` at line 1 column 11",
       "unknown variant `sideways`, expected one of `inbound`, `outbound`, `forward`"},
  });
}

}  // namespace

namespace {

TEST(Record, IntegerKeyedMaps) {
  using Banks = std::map<std::uint32_t, std::string>;
  auto m = from_json<Banks>(R"({"7":"a","10":"b"})");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->at(10), "b");
  EXPECT_EQ(to_json(*m), R"({"7":"a","10":"b"})");
  EXPECT_EQ(from_json<Banks>(R"({"x":"a"})").error().text(),
            "invalid type: string \"x\", expected u32 at line 1 column 4");
  EXPECT_EQ(from_json<Banks>(R"({"-1":"a"})").error().text(),
            "invalid value: integer `-1`, expected u32 at line 1 column 5");
}

}  // namespace

namespace {

TEST(Record, TextValuesOpenVocabulariesAndRequiredOptionals) {
  auto o = from_json<Owner>(R"({"tenant":"tid:acme","note":null,"location":"homebrew_caskroom"})");
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(o->tenant.value, "acme");
  EXPECT_EQ(std::get<0>(*o->location), KnownLocation::Homebrew);
  EXPECT_EQ(to_json(*o), R"({"tenant":"tid:acme","note":null,"location":"homebrew_caskroom"})");
  auto other = from_json<Owner>(R"({"tenant":"tid:a","note":"n","location":"/opt/Apps"})");
  ASSERT_TRUE(other);
  EXPECT_EQ(std::get<1>(*other->location), "/opt/Apps");
  EXPECT_EQ(to_json(*other), R"({"tenant":"tid:a","note":"n","location":"/opt/Apps"})");
  check<Owner>({
      {R"({"tenant":"acme","note":null})",
       "failed to parse entity id: missing ':' in prefix at line 1 column 16",
       "failed to parse entity id: missing ':' in prefix"},
      {R"({"tenant":"tid:a"})", "missing field `note` at line 1 column 18", "missing field `note`"},
      {R"({"tenant":"tid:a","note":null,"location":{"homebrew_caskroom":null}})", "ok", "ok"},
      {R"({"tenant":"tid:a","note":null,"location":{"homebrew_caskroom":true}})",
       "data did not match any variant of untagged enum DiscoveryLocation at line 1 column 68",
       "data did not match any variant of untagged enum DiscoveryLocation"},
      {R"({"tenant":"tid:a","note":null,"location":5})",
       "data did not match any variant of untagged enum DiscoveryLocation at line 1 column 43",
       "data did not match any variant of untagged enum DiscoveryLocation"},
  });
}

}  // namespace

namespace {

TEST(Cbor, HeadsAndRecords) {
  auto head = [](std::uint8_t major, std::uint64_t n) {
    Bytes b;
    cbor_head(b, major, n);
    return hex_encode(b);
  };
  EXPECT_EQ(head(0, 23), "17");
  EXPECT_EQ(head(0, 24), "1818");
  EXPECT_EQ(head(0, 255), "18ff");
  EXPECT_EQ(head(0, 256), "190100");
  EXPECT_EQ(head(0, 65536), "1a00010000");
  EXPECT_EQ(head(0, 0xFFFFFFFFull), "1affffffff");
  EXPECT_EQ(head(0, 0x100000000ull), "1b0000000100000000");
  EXPECT_EQ(hex_encode(to_cbor(std::int64_t{-1})), "20");
  EXPECT_EQ(hex_encode(to_cbor(std::int64_t{-25})), "3818");

  // Optional keys left out are not counted in the map head.
  Inner i{"x", std::nullopt};
  EXPECT_EQ(hex_encode(to_cbor(i)), "a1" "6161" "6178");
  i.b = 24;
  EXPECT_EQ(hex_encode(to_cbor(i)), "a2" "6161" "6178" "6162" "1818");
  // Bytes are base64url text, never a byte string.
  EXPECT_EQ(hex_encode(to_cbor(ImaLog{{0xFB, 0xFF}})), "a1" "686c6f675f64617461" "632d5f38");
  // Adjacently tagged: a map of two entries, tag first.
  EXPECT_EQ(hex_encode(to_cbor(PlatformId{std::in_place_index<0>, 7u})), "a2" "646b696e64" "676e756d65726963" "6576616c7565" "07");
  // A unit variant is its name.
  EXPECT_EQ(hex_encode(to_cbor(EnvScope{std::in_place_index<1>})), "6475736572");
}

// Containers whose count is known write their heads at once; flattened records and internally
// tagged enums are collected first. Nested in each other, every head still carries its count.
TEST(Cbor, KnownAndCollectedCountsNest) {
  // Flattened: {"id": "o", "a": "x"} (b left out).
  EXPECT_EQ(hex_encode(to_cbor(Outer{"o", {"x", std::nullopt}})), "a2" "626964" "616f" "6161" "6178");
  // Internally tagged: the tag and the payload's fields in one map.
  NetworkConnection tcp{std::in_place_index<0>, TcpConnection{"h", 1, "s"}};
  EXPECT_EQ(hex_encode(to_cbor(tcp)), "a4" "6870726f746f636f6c" "63746370" "6a6c6f63616c5f61646472" "6168"
                                      "6a6c6f63616c5f706f7274" "01" "657374617465" "6173");
  // A list (known) of internally tagged values (collected) of which one is a unit variant.
  std::vector<NetworkConnection> list{tcp, NetworkConnection{std::in_place_index<3>}};
  auto b = to_cbor(list);
  EXPECT_EQ(hex_encode(Bytes(b.begin(), b.begin() + 2)), "82a4");
  EXPECT_EQ(hex_encode(Bytes(b.end() - 17, b.end())), "a1" "6870726f746f636f6c" "66636c6f736564");
  // A record holding a flattened record inside a known list: both counts right.
  std::vector<Outer> outers{{"o", {"x", 5u}}};
  EXPECT_EQ(hex_encode(to_cbor(outers)), "81" "a3" "626964" "616f" "6161" "6178" "6162" "05");
}

}  // namespace

namespace {

// Mutated inputs: every read ends in a value or an error, never a crash, on every path.
TEST(Record, BuiltInMembersInsideRecordsListsAndOptionals) {
  // The text path reads these members without the general visitors: same values, texts and
  // positions as the buffered paths' texts (without the position) say.
  const std::string tail = R"("ratio":1,"count":1,"on":false,"extra":1,"label":""})";
  auto with = [&](const char* head) { return std::string(R"({"level":1,"offset":1,)") + head + tail; };
  const std::string ok =
      R"({"level":255,"offset":-128,"samples":[1,-2],"limit":null,"ratio":0.5,"count":3,"on":true,"extra":{"k":[null]},"label":"x"})";
  auto g = from_json<Gauges>(ok);
  ASSERT_TRUE(g) << g.error().text();
  EXPECT_EQ(to_json(*g), ok);
  EXPECT_EQ(g->samples, (std::vector<std::int16_t>{1, -2}));
  EXPECT_FALSE(g->limit);
  const std::string cases[][3] = {
      {R"({"level":256})", "invalid value: integer `256`, expected u8 at line 1 column 12",
       "invalid value: integer `256`, expected u8"},
      {R"({"level":1,"offset":-129})", "invalid value: integer `-129`, expected i8 at line 1 column 24",
       "invalid value: integer `-129`, expected i8"},
      {with(R"("samples":[1,32768],"limit":1,)"), "invalid value: integer `32768`, expected i16 at line 1 column 40",
       "invalid value: integer `32768`, expected i16"},
      {with(R"("samples":[1,],"limit":1,)"), "trailing comma at line 1 column 36", "trailing comma at line 1 column 36"},
      {with(R"("samples":7,"limit":1,)"), "invalid type: integer `7`, expected a sequence at line 1 column 33",
       "invalid type: integer `7`, expected a sequence"},
      {with(R"("samples":[],"limit":-1,)"), "invalid value: integer `-1`, expected u32 at line 1 column 45",
       "invalid value: integer `-1`, expected u32"},
      {with(R"("samples":[],"limit":nul,)"), "expected ident at line 1 column 47", "expected ident at line 1 column 47"},
      {with(R"("samples":[],"limit":4294967296,)"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 53",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"level":1,"offset":1,"samples":[],"limit":1,"ratio":"1"})",
       "invalid type: string \"1\", expected f32 at line 1 column 56", "invalid type: string \"1\", expected f32"},
      {R"({"level":1,"offset":1,"samples":[],"limit":1,"ratio":1,"count":1.5})",
       "invalid type: floating point `1.5`, expected usize at line 1 column 66",
       "invalid type: floating point `1.5`, expected usize"},
      {R"({"level":1,"offset":1,"samples":[],"limit":1,"ratio":1,"count":1,"on":0})",
       "invalid type: integer `0`, expected a boolean at line 1 column 71",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"level":1,"offset":1,"samples":[],"limit":1,"ratio":1,"count":1,"on":false,"extra":{"a":[1,}]}})",
       "expected value at line 1 column 93", "expected value at line 1 column 93"},
      {R"({"level":1,"offset":1,"samples":[],"limit":1,"ratio":1,"count":1,"on":false,"extra":1,"label":null})",
       "invalid type: null, expected a string at line 1 column 98", "invalid type: null, expected a string"},
      {R"({"level":1,"offset":1,"samples":[],"limit":1,"ratio":1,"count":1,"on":false,"extra":1,"level":2})",
       "duplicate field `level` at line 1 column 93", "duplicate field `level`"},
      {R"({"level":1,"offset":1,"samples":[],"ratio":1,"count":1,"on":false,"extra":1})",
       "missing field `label` at line 1 column 76", "missing field `label`"},
      {R"({"level":1,"offset":1,"samples":[],"ratio":1,"count":1,"on":false,"label":"","extra":1)",
       "EOF while parsing an object at line 1 column 86", "EOF while parsing an object at line 1 column 86"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_as<Gauges>(c[0], S), c[1]) << "S " << c[0];
    EXPECT_EQ(read_as<Gauges>(c[0], BC), c[2]) << "BC " << c[0];
    EXPECT_EQ(read_as<Gauges>(c[0], BI), c[2]) << "BI " << c[0];
  }
}

TEST(Record, MutatedInputsFailCleanly) {
  const char* seeds[] = {
      R"({"kind":"numeric","value":7})",
      R"({"protocol":"udp","local_addr":"a","local_port":1,"remote_addr":"b","remote_port":2,"rx_queue":3,"tx_queue":4})",
      R"({"type":"table","value":{"a":{"type":"array","value":[{"type":"integer","value":-5},{"type":"null"}]}}})",
      R"({"process":[42]})",
      R"({"tenant":"tid:a","note":null,"location":{"homebrew_caskroom":null}})",
      R"({"a":"x","id":"i","b":3})",
  };
  const char alphabet[] = "{}[]\",:0123456789-.eE\\u nulltrue \x01\xff";
  std::uint32_t seed = 1;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  int errors = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = seeds[round % std::size(seeds)];
    int edits = 1 + static_cast<int>(next() % 4);
    for (int k = 0; k < edits; ++k) {
      std::size_t at = next() % (text.size() + 1);
      switch (next() % 3) {
        case 0: text.insert(at, 1, alphabet[next() % (sizeof alphabet - 1)]); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
      }
    }
    for (Path p : {S, BC, BI}) {
      errors += read_as<PlatformId>(text, p) != "ok";
      errors += read_as<NetworkConnection>(text, p) != "ok";
      errors += read_as<ConfValue>(text, p) != "ok";
      errors += read_as<EnvScope>(text, p) != "ok";
      errors += read_as<Owner>(text, p) != "ok";
      errors += read_as<Outer>(text, p) != "ok";
      errors += read_as<JsonValue>(text, p) != "ok";
    }
  }
  EXPECT_GT(errors, 0);
}

}  // namespace

namespace {

std::expected<Bytes, std::string> parse_sha256(std::string_view s) {
  auto b = base64url_decode(s);
  if (!b) return std::unexpected(b.error());
  if (b->size() != 32) return std::unexpected(std::string("expected 32-byte SHA-256 hash"));
  return *b;
}
std::string format_b64(const Bytes& b) { return base64url_encode(b); }

struct Hashed {
  Bytes hash;
};

}  // namespace

template <>
inline constexpr auto qnl_wire::schema<Hashed> = qnl_wire::record<Hashed>(
    "Hashed", qnl_wire::field<&Hashed::hash>("hash").with<qnl_wire::TextCodec<Bytes, &parse_sha256, &format_b64>>());

namespace {

TEST(Record, FieldTextCodec) {
  std::string ok = R"({"hash":")" + base64url_encode(Bytes(32, 7)) + R"("})";
  auto h = from_json<Hashed>(ok);
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(to_json(*h), ok);
  check<Hashed>({
      {R"({"hash":"AAAA"})", "expected 32-byte SHA-256 hash at line 1 column 14", "expected 32-byte SHA-256 hash"},
      {R"({"hash":"AA=="})", "Invalid padding at line 1 column 14", "Invalid padding"},
      {R"({"hash":1})", "invalid type: integer `1`, expected a string at line 1 column 9",
       "invalid type: integer `1`, expected a string"},
  });
}

}  // namespace

namespace {

TEST(Record, HeldContentWaitsForTheTag) {
  // The content is not examined before the tag names an alternative.
  check<PlatformId>({
      {R"({"value":"x","kind":"bogus"})",
       "unknown variant `bogus`, expected one of `numeric`, `opaque`, `unknown` at line 1 column 27",
       "unknown variant `bogus`, expected one of `numeric`, `opaque`, `unknown`"},
      {R"({"value":"x","kind":"numeric"})", "invalid type: string \"x\", expected u32 at line 1 column 30",
       "invalid type: string \"x\", expected u32"},
      {R"({"other":[1,{"a":null}],"value":7,"more":true,"kind":"numeric","last":{}})", "ok", "ok"},
  });
}

TEST(Record, EnumObjectsSpendTheNestingBudget) {
  auto nested = [](int levels) {  // levels of arrays around one enum object
    return std::string(static_cast<std::size_t>(levels), '[') + R"({"inbound":null})" +
           std::string(static_cast<std::size_t>(levels), ']');
  };
  using Deep = std::vector<std::vector<Direction>>;
  EXPECT_TRUE(from_json<Deep>(R"([[{"outbound":null}]])"));
  // 127 enclosing arrays: the enum's brace would open level 128.
  std::string text = nested(127);
  JsonReader r(text);
  // Skip the enclosing arrays by hand, then read the enum where it stands.
  for (int i = 0; i < 127; ++i) {
    ASSERT_TRUE(r.enter());
    r.eat();
  }
  Direction d;
  auto s = read_json(r, d);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "recursion limit exceeded at line 1 column 128");
}

}  // namespace
