#pragma once
// For tests: pieces of a recorded machine's wmi.toml written from C++.
//
//   wmi_toml::query("SELECT ...", {wmi_toml::text("Name", "Public") + wmi_toml::u16("Enabled", 1)}, ns)

#include <string>
#include <string_view>
#include <vector>

namespace wmi_toml {

// One [[query]]; each row is the body of a [[query.rows]] table.
inline std::string query(std::string_view wql, const std::vector<std::string>& rows, std::string_view ns) {
  std::string out = "[[query]]\nnamespace = '" + std::string(ns) + "'\nwql = '" + std::string(wql) + "'\n";
  for (const auto& r : rows) out += "[[query.rows]]\n" + r + "\n";
  return out;
}
// A [[query]] whose ExecQuery fails.
inline std::string failing(std::string_view wql, std::string_view hresult, std::string_view ns) {
  return "[[query]]\nnamespace = '" + std::string(ns) + "'\nwql = '" + std::string(wql) + "'\nhresult = " +
         std::string(hresult) + "\n";
}
// A namespace whose connection fails.
inline std::string failing_namespace(std::string_view ns, std::string_view hresult) {
  return "[[namespace]]\nname = '" + std::string(ns) + "'\nhresult = " + std::string(hresult) + "\n";
}

// A TOML basic string of `s` (quotation marks, backslashes and control characters escaped).
inline std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

inline std::string prop(std::string_view name, std::string_view cim, std::string_view value) {
  return std::string(name) + " = { cim = \"" + std::string(cim) + "\", value = " + std::string(value) + " }\n";
}
inline std::string text(std::string_view name, std::string_view value) { return prop(name, "string", wmi_toml::quoted(value)); }
inline std::string datetime(std::string_view name, std::string_view value) { return prop(name, "datetime", wmi_toml::quoted(value)); }
inline std::string u16(std::string_view name, long long v) { return prop(name, "uint16", std::to_string(v)); }
inline std::string u32(std::string_view name, long long v) { return prop(name, "uint32", std::to_string(v)); }
inline std::string boolean(std::string_view name, bool v) { return prop(name, "boolean", v ? "true" : "false"); }
inline std::string texts(std::string_view name, const std::vector<std::string>& values) {
  std::string list = "[";
  for (std::size_t i = 0; i < values.size(); ++i) list += std::string(i ? ", " : "") + wmi_toml::quoted(values[i]);
  return std::string(name) + " = { cim = \"string\", array = true, value = " + list + "] }\n";
}
// A null property (VT_NULL) of the CIM type `cim`.
inline std::string null(std::string_view name, std::string_view cim) {
  return std::string(name) + " = { cim = \"" + std::string(cim) + "\" }\n";
}

}  // namespace wmi_toml
