#include "recorded_wmi.hpp"


#include <algorithm>
#include <initializer_list>
#include <limits>

#include "qnl_platform/cim.hpp"
#include "qnl_platform/utf16.hpp"
#include "toml_reader.hpp"

namespace qnl_platform::recorded {

namespace {

struct QueryRecord {
  std::u16string name_space;
  std::u16string wql;
  win32::HResult hr = 0;
  std::vector<WmiRow> rows;
};

struct MethodRecord {
  std::u16string name_space;
  std::u16string path;
  std::u16string method;
  std::optional<WmiRow> in;  // the input it answers; any input when absent
  win32::HResult hr = 0;
  WmiRow out;  // empty: the call returns no out-parameters object
};

// Whether the call's input holds every property of the recorded input with the same value (numbers
// compared by value, whatever their delivered width).
bool input_matches(const WmiRow& recorded, const WmiRow& given) {
  auto number = [](const CimValue& v) -> std::optional<long double> {
    if (const auto* i = std::get_if<std::int64_t>(&v.value)) return static_cast<long double>(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&v.value)) return static_cast<long double>(*u);
    return std::nullopt;
  };
  for (const auto& [name, want] : recorded) {
    auto it = std::find_if(given.begin(), given.end(), [&](const auto& p) { return p.first == name; });
    if (it == given.end()) return false;
    auto a = number(want), b = number(it->second);
    if (a && b ? *a != *b : want.value != it->second.value) return false;
  }
  return true;
}

struct NamespaceRecord {
  std::u16string name;
  win32::HResult hr = 0;  // what connecting to it gives
};

struct WmiRecord {
  std::vector<NamespaceRecord> namespaces;
  std::vector<QueryRecord> queries;
  std::vector<MethodRecord> methods;
};

// WMI namespace names compare without regard to case.
bool same_namespace(std::u16string_view a, std::u16string_view b) {
  auto fold = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

class RecordedConnection final : public WmiConnection {
 public:
  RecordedConnection(const WmiRecord& record, std::u16string name_space)
      : record_(record), name_space_(std::move(name_space)) {}

  win32::HResult exec_query(std::u16string_view wql, std::uint32_t, std::vector<WmiRow>* rows) override {
    rows->clear();
    for (const auto& q : record_.queries) {
      if (!same_namespace(q.name_space, name_space_) || q.wql != wql) continue;
      if (q.hr < 0) return q.hr;
      *rows = q.rows;
      return win32::kS_OK;
    }
    return cim::kWbemInvalidQuery;  // a text the machine does not hold, one blank off included
  }

  win32::HResult exec_method(std::u16string_view object_path, std::u16string_view method, const WmiRow& in,
                             WmiRow* out) override {
    out->clear();
    for (const auto& m : record_.methods) {
      if (!same_namespace(m.name_space, name_space_) || m.path != object_path || m.method != method) continue;
      if (m.in && !input_matches(*m.in, in)) continue;
      if (m.hr < 0) return m.hr;
      *out = m.out;
      return win32::kS_OK;
    }
    return cim::kWbemNotFound;
  }

 private:
  const WmiRecord& record_;
  std::u16string name_space_;
};

class RecordedWmi final : public Wmi {
 public:
  explicit RecordedWmi(WmiRecord record) : record_(std::move(record)) {}

  win32::HResult connect(std::u16string_view name_space, std::unique_ptr<WmiConnection>* out) override {
    out->reset();
    bool known = false;
    for (const auto& n : record_.namespaces) {
      if (!same_namespace(n.name, name_space)) continue;
      if (n.hr < 0) return n.hr;
      known = true;
    }
    for (const auto& q : record_.queries) known = known || same_namespace(q.name_space, name_space);
    for (const auto& m : record_.methods) known = known || same_namespace(m.name_space, name_space);
    if (!known) return cim::kWbemInvalidNamespace;
    *out = std::make_unique<RecordedConnection>(record_, std::u16string(name_space));
    return win32::kS_OK;
  }

 private:
  WmiRecord record_;
};

class Reader : public TomlReader {
 public:
  using TomlReader::TomlReader;

  std::u16string wtext(const toml::node& n, const std::string& name) const { return utf8_to_utf16(text(n, name)); }

  // A failure HRESULT: negative as a signed 32-bit number (0x8004xxxx written in hexadecimal).
  win32::HResult hresult(const toml::node& n, const std::string& name) const {
    if (!n.is_integer()) fail(n, "`" + name + "` must be an HRESULT such as 0x80041010");
    std::int64_t v = n.as_integer()->get();
    if (v < 0x80000000LL || v > 0xFFFFFFFFLL) fail(n, "`" + name + "` must be a failure HRESULT (0x80000000 or above)");
    return static_cast<win32::HResult>(static_cast<std::uint32_t>(v));
  }

  // One value of the base type `type` as COM would deliver it.
  CimValue scalar(const toml::node& n, std::uint32_t type, bool interface, const std::string& name) const {
    CimValue v{type, CimNull{}};
    std::string tname = cim::type_name(type);
    auto integer = [&](std::int64_t lo, std::int64_t hi) {
      if (n.is_integer()) {
        std::int64_t x = n.as_integer()->get();
        if (x < lo || x > hi)
          fail(n, "`" + name + "`: " + std::to_string(x) + " cannot be delivered for a " + tname + " property");
        v.value = x;
      } else if (n.is_string() && (type == cim::kSint64 || type == cim::kUint64)) {
        v.value = utf8_to_utf16(n.as_string()->get());  // 64-bit numbers come as text
      } else {
        fail(n, "`" + name + "` must be an integer for a " + tname + " property");
      }
    };
    switch (type) {
      case cim::kSint8:
      case cim::kUint8: integer(-128, 255); break;
      case cim::kSint16:
      case cim::kUint16:
      case cim::kChar16: integer(-32768, 65535); break;
      case cim::kSint32:
      case cim::kUint32: integer(std::numeric_limits<std::int32_t>::min(), 0xFFFFFFFFLL); break;
      case cim::kSint64:
      case cim::kUint64: integer(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()); break;
      case cim::kReal32:
      case cim::kReal64:
        if (n.is_floating_point()) {
          v.value = n.as_floating_point()->get();
        } else if (n.is_integer()) {
          v.value = static_cast<double>(n.as_integer()->get());
        } else {
          fail(n, "`" + name + "` must be a number for a " + tname + " property");
        }
        break;
      case cim::kBoolean:
        if (!n.is_boolean()) fail(n, "`" + name + "` must be true or false for a boolean property");
        v.value = n.as_boolean()->get();
        break;
      case cim::kObject: v.value = CimObject{!interface, wtext(n, name)}; break;
      default: v.value = wtext(n, name); break;  // string, datetime, reference
    }
    return v;
  }

  // { cim = "uint32", value = 8 }; no value is null; empty = true is VT_EMPTY; array = true
  // takes a list (an element { null = true } is a null element) or a single value.
  CimValue property(const toml::node& n, const std::string& name) const {
    if (!n.is_table()) fail(n, "`" + name + "` must be a table such as { cim = \"uint32\", value = 8 }");
    const auto& t = *n.as_table();
    only(t, name, {"cim", "value", "empty", "array", "interface"});
    std::u16string cim_name = wtext(required(t, n, "cim", "a property"), name + ".cim");
    auto type = cim::type_of_name(utf16_to_string_lossy(cim_name));
    if (!type) fail(*t.get("cim"), "`" + name + ".cim`: unknown CIM type \"" + utf16_to_string_lossy(cim_name) + "\"");
    bool array = false;
    bool interface = false;
    if (const auto* a = t.get("array")) array = boolean(*a, name + ".array");
    if (const auto* i = t.get("interface")) interface = boolean(*i, name + ".interface");
    if (interface && *type != cim::kObject) fail(n, "`" + name + ".interface` is for object properties");
    std::uint32_t declared = *type | (array ? cim::kArrayFlag : 0);
    const auto* value = t.get("value");
    if (const auto* e = t.get("empty"); e && boolean(*e, name + ".empty")) {
      if (value) fail(n, "`" + name + "`: an empty property has no value");
      return CimValue{declared, CimEmpty{}};
    }
    if (!value) return CimValue{declared, CimNull{}};
    if (array && value->is_array()) {
      std::vector<CimValue> items;
      for (const auto& item : *value->as_array()) {
        if (item.is_table()) {
          const auto& nt = *item.as_table();
          only(nt, name + ".value", {"null"});
          if (!nt.get("null") || !boolean(*nt.get("null"), name + ".value.null"))
            fail(item, "`" + name + "`: an element table is { null = true }");
          items.push_back(CimValue{*type, CimNull{}});
        } else {
          items.push_back(scalar(item, *type, interface, name));
        }
      }
      return CimValue{declared, std::move(items)};
    }
    CimValue single = scalar(*value, *type, interface, name);
    single.cim_type = declared;
    return single;
  }

  // The properties of a row in the order the file writes them.
  WmiRow row(const toml::table& t, const std::string& where) const {
    std::vector<std::pair<std::string_view, const toml::node*>> props;
    for (const auto& [k, v] : t) props.emplace_back(k.str(), &v);
    std::sort(props.begin(), props.end(), [](const auto& a, const auto& b) {
      const auto& x = a.second->source().begin;
      const auto& y = b.second->source().begin;
      return x.line != y.line ? x.line < y.line : x.column < y.column;
    });
    WmiRow out;
    for (const auto& [k, v] : props) out.emplace_back(utf8_to_utf16(k), property(*v, where + "." + std::string(k)));
    return out;
  }

  WmiRecord file(const toml::table& root) const {
    only(root, "", {"namespace", "query", "method"});
    WmiRecord r;
    if (const auto* ns = root.get("namespace")) {
      for (const auto& n : tables(*ns, "namespace")) {
        const auto& t = *n.as_table();
        only(t, "namespace", {"name", "hresult"});
        NamespaceRecord rec;
        rec.name = wtext(required(t, n, "name", "a namespace"), "namespace.name");
        if (const auto* h = t.get("hresult")) rec.hr = hresult(*h, "namespace.hresult");
        r.namespaces.push_back(std::move(rec));
      }
    }
    if (const auto* qs = root.get("query")) {
      for (const auto& n : tables(*qs, "query")) {
        const auto& t = *n.as_table();
        only(t, "query", {"namespace", "wql", "hresult", "rows"});
        QueryRecord q;
        q.name_space = wtext(required(t, n, "namespace", "a query"), "query.namespace");
        q.wql = wtext(required(t, n, "wql", "a query"), "query.wql");
        if (const auto* h = t.get("hresult")) q.hr = hresult(*h, "query.hresult");
        if (const auto* rows = t.get("rows")) {
          if (q.hr < 0) fail(*rows, "a failing query has no rows");
          for (const auto& row_node : tables(*rows, "query.rows")) q.rows.push_back(row(*row_node.as_table(), "rows"));
        }
        for (const auto& other : r.queries)
          if (same_namespace(other.name_space, q.name_space) && other.wql == q.wql)
            fail(n, "the query is listed twice in its namespace: " + utf16_to_string_lossy(q.wql));
        r.queries.push_back(std::move(q));
      }
    }
    if (const auto* ms = root.get("method")) {
      for (const auto& n : tables(*ms, "method")) {
        const auto& t = *n.as_table();
        only(t, "method", {"namespace", "path", "method", "in", "hresult", "out"});
        MethodRecord m;
        m.name_space = wtext(required(t, n, "namespace", "a method"), "method.namespace");
        m.path = wtext(required(t, n, "path", "a method"), "method.path");
        m.method = wtext(required(t, n, "method", "a method"), "method.method");
        if (const auto* h = t.get("hresult")) m.hr = hresult(*h, "method.hresult");
        if (const auto* in = t.get("in")) {
          if (!in->is_table()) fail(*in, "`method.in` must be a table of properties");
          m.in = row(*in->as_table(), "in");
        }
        if (const auto* out = t.get("out")) {
          if (!out->is_table()) fail(*out, "`method.out` must be a table of properties");
          m.out = row(*out->as_table(), "out");
        }
        r.methods.push_back(std::move(m));
      }
    }
    return r;
  }

};

}  // namespace

std::expected<std::unique_ptr<Wmi>, std::string> read_wmi_file(std::string_view text, std::string_view file_name) {
  Reader reader(file_name);
  return read_toml_file<std::unique_ptr<Wmi>>(
      text, file_name, [&](const toml::table& root) { return std::make_unique<RecordedWmi>(reader.file(root)); });
}

}  // namespace qnl_platform::recorded
