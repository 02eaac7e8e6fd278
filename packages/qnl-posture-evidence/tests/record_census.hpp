#pragma once
// The census of a declared record or enum, read from its table: what the wire form of each type
// promises, to be compared with the tables of the record's documentation.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "qnl_wire/cbor.hpp"
#include "qnl_wire/read_paths.hpp"
#include "qnl_wire/record.hpp"

// The fields in declaration order: "name" for a key always written, then " null" (an optional
// written as null when absent), " omitted" (left out when absent or empty), " defaulted" (a
// missing key or trailing element takes the default), " required" (an optional whose key must
// be present).
template <class T>
std::string field_census() {
  std::string out;
  for (const auto& f : qnl_wire::schema<T>.fields) {
    if (!out.empty()) out += ", ";
    out += f.name;
    bool optional = f.ops().is_absent != nullptr;
    switch (f.rule) {
      case qnl_wire::WriteRule::Always:
      case qnl_wire::WriteRule::NullIfAbsent:
        if (optional) out += " null";
        break;
      case qnl_wire::WriteRule::OmitIfAbsent:
      case qnl_wire::WriteRule::OmitIfEmpty:
        out += " omitted";
        break;
    }
    if (f.apply_default) out += " defaulted";
    if (f.is_required) out += " required";
  }
  return out;
}

// The wire names of an enum's variants in order.
template <class T>
std::string variant_census() {
  std::string out;
  for (const auto& v : qnl_wire::schema<T>.variants) {
    if (!out.empty()) out += ", ";
    out += v.name;
  }
  return out;
}

// The CBOR text string of `text`, in hexadecimal.
inline std::string cbor_text_hex(std::string_view text) {
  qnl_wire::Bytes b;
  (void)qnl_wire::cbor_write_text(b, text);
  return qnl_wire::hex_encode(b);
}

// Short form of cbor_text_hex for the tables of expected CBOR.
inline std::string t(std::string_view text) { return cbor_text_hex(text); }

// The CBOR form of a value in hexadecimal, or the writer's error message.
template <class T>
std::string cbor_hex(const T& v) {
  auto c = qnl_wire::encode_cbor(v);
  return c ? qnl_wire::hex_encode(*c) : "failed: " + c.error().message;
}

// The JSON text reads back, over every read path, to the value.
template <class T>
void expect_reads_back(const T& v, const std::string& json) {
  for (auto path : qnl_wire::kReadPaths) {
    SCOPED_TRACE(static_cast<int>(path));
    auto back = qnl_wire::read_over<T>(json, path);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, v);
  }
}

// Every value of a unit enum: its wire name in JSON (compact and as a value) and in CBOR, read
// back from JSON, and a name outside the table refused with the whole list.
template <class E>
void unit_census(std::initializer_list<std::string_view> names) {
  SCOPED_TRACE(std::string(qnl_wire::schema<E>.name));
  ASSERT_EQ(qnl_wire::schema<E>.variants.size(), names.size());
  std::size_t i = 0;
  for (auto name : names) {
    E v = static_cast<E>(i++);
    EXPECT_EQ(qnl_wire::to_json(v), "\"" + std::string(name) + "\"");
    EXPECT_EQ(qnl_wire::to_json_value_of(v), qnl_wire::JsonValue(name));
    auto c = qnl_wire::encode_cbor(v);
    ASSERT_TRUE(c);
    EXPECT_EQ(qnl_wire::hex_encode(*c), cbor_text_hex(name));
    auto back = qnl_wire::from_json<E>("\"" + std::string(name) + "\"");
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, v);
    auto obj = qnl_wire::from_json<E>("{\"" + std::string(name) + "\":null}");
    ASSERT_TRUE(obj) << obj.error().text();
    EXPECT_EQ(*obj, v);
  }
  auto bad = qnl_wire::from_json<E>("\"no-such-name\"");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("unknown variant `no-such-name`"), std::string::npos);
}

// The CBOR of `value` decoded by a checker that shares nothing with the writer (the project's
// cbor_check.py, Python's standard library only) and compared with the JSON form of the value.
// `byte_keys` name the members (at any depth) that CBOR carries as byte strings (UUIDs).
// `json` is the expected form when it differs from the value's JSON text (flag sets, which CBOR
// carries as their bits).
template <class T>
void expect_cbor_matches_json(const T& value, const std::string& name,
                              std::initializer_list<std::string_view> byte_keys = {},
                              const std::optional<std::string>& json_form = std::nullopt) {
  SCOPED_TRACE(name);
  const char* python = "/usr/bin/python3";
  if (!std::filesystem::exists(python)) GTEST_SKIP() << "no python3";
  auto dir = std::filesystem::temp_directory_path() /
             ("qnl_pe_cbor_" + std::to_string(static_cast<unsigned long>(::getpid())) + "_" + name);
  std::filesystem::create_directories(dir);
  auto cbor = qnl_wire::encode_cbor(value);
  auto json = json_form ? qnl_wire::Result<std::string>(*json_form) : qnl_wire::encode_json(value);
  ASSERT_TRUE(cbor);
  ASSERT_TRUE(json);
  std::ofstream(dir / "v.cbor", std::ios::binary)
      .write(reinterpret_cast<const char*>(cbor->data()), static_cast<std::streamsize>(cbor->size()));
  std::ofstream(dir / "v.json") << *json;
  std::string cmd = std::string(python) + " " + TARNU_SOURCE_DIR + "/packages/qnl-wire/tests/cbor_check.py " +
                    (dir / "v.cbor").string() + " " + (dir / "v.json").string();
  for (auto key : byte_keys) cmd += " " + std::string(key);
  int rc = std::system(cmd.c_str());
  std::filesystem::remove_all(dir);
  EXPECT_EQ(rc, 0) << cmd;
}
