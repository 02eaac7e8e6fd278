// net.toml of a recorded machine: adapters and endpoint-table rows as Windows returns them, and
// faults on the size negotiation of the three calls.

#include <algorithm>
#include <arpa/inet.h>

#include <initializer_list>
#include <map>
#include <mutex>

#include "ip_helper_backends.hpp"
#include "ip_tables.hpp"
#include "qnl_platform/utf16.hpp"
#include "toml_reader.hpp"

namespace qnl_platform::recorded {

namespace {

// A fault on one call (and table family): what the size query answers, how many calls after it
// still answer "too small", the size they report, and the entry count the table claims.
struct NetFault {
  std::string call;
  std::uint32_t family = 0;
  std::optional<std::uint32_t> code;
  std::uint32_t races = 0;
  std::optional<std::uint32_t> reported_size;
  std::optional<std::uint32_t> entries;
};

struct NetRecord {
  std::vector<AdapterEntry> adapters;
  std::vector<TableRow> tcp4, tcp6, udp4, udp6;
  std::vector<NetFault> faults;
};

class RecordedIpHelper final : public IpHelper {
 public:
  explicit RecordedIpHelper(NetRecord r) : r_(std::move(r)) {}

  win32::Status adapters_addresses(std::uint32_t, std::uint32_t, std::uint8_t* buffer, std::uint32_t* size,
                                   std::vector<AdapterEntry>* out) override {
    std::size_t addresses = 0;
    for (const auto& a : r_.adapters) addresses += a.unicast.size();
    std::uint32_t needed = iphlp_detail::adapter_list_size(r_.adapters.size(), addresses);
    if (const NetFault* f = fault("GetAdaptersAddresses", 0)) {
      if (auto answer = faulted(*f, buffer, size, needed, iphlp::kBufferOverflow)) return *answer;
    }
    if (r_.adapters.empty()) return 232;  // ERROR_NO_DATA
    if (buffer == nullptr || *size < needed) {
      *size = needed;
      return iphlp::kBufferOverflow;
    }
    *out = r_.adapters;
    return win32::kSuccess;
  }

  win32::Status extended_tcp_table(std::uint8_t* buffer, std::uint32_t* size, bool, std::uint32_t family,
                                   std::uint32_t) override {
    return table("GetExtendedTcpTable", family, family == iphlp::kAfInet6 ? r_.tcp6 : r_.tcp4, true, buffer, size);
  }
  win32::Status extended_udp_table(std::uint8_t* buffer, std::uint32_t* size, bool, std::uint32_t family,
                                   std::uint32_t) override {
    return table("GetExtendedUdpTable", family, family == iphlp::kAfInet6 ? r_.udp6 : r_.udp4, false, buffer, size);
  }

 private:
  const NetFault* fault(std::string_view call, std::uint32_t family) const {
    for (const auto& f : r_.faults)
      if (f.call == call && (f.family == 0 || f.family == family)) return &f;
    return nullptr;
  }

  // The answer a fault gives to this call, or nothing to answer normally. A call without a buffer
  // (the size query) starts a negotiation; the calls with a buffer after it are counted from 1.
  std::optional<win32::Status> faulted(const NetFault& f, std::uint8_t* buffer, std::uint32_t* size,
                                       std::uint32_t needed, win32::Status too_small) {
    std::uint32_t n;
    {
      std::lock_guard lock(mu_);
      n = buffer == nullptr ? (calls_[&f] = 0) : ++calls_[&f];
    }
    if (n == 0 && f.code) return *f.code;
    bool racing = n >= 1 && n <= f.races;
    if (n == 0 || racing || (f.reported_size && buffer == nullptr)) {
      *size = f.reported_size.value_or(needed + (racing ? 64 * n : 0));
      return too_small;
    }
    return std::nullopt;
  }

  win32::Status table(std::string_view call, std::uint32_t family, const std::vector<TableRow>& rows, bool tcp,
                      std::uint8_t* buffer, std::uint32_t* size) {
    const NetFault* f = fault(call, family);
    std::optional<std::uint32_t> entries = f ? f->entries : std::nullopt;
    std::string bytes = tcp ? encode_tcp_table(family, rows, entries) : encode_udp_table(family, rows, entries);
    if (f) {
      if (auto answer = faulted(*f, buffer, size, static_cast<std::uint32_t>(bytes.size()), win32::kInsufficientBuffer))
        return *answer;
      if (buffer && *size >= bytes.size()) {  // a table that lies about its count still fits its own bytes
        std::memcpy(buffer, bytes.data(), bytes.size());
        return win32::kSuccess;
      }
    }
    return iphlp_detail::answer_table(bytes, buffer, size);
  }

  NetRecord r_;
  std::mutex mu_;
  std::map<const NetFault*, std::uint32_t> calls_;
};

class Reader : public TomlReader {
 public:
  using TomlReader::TomlReader;

  // An address in network order; `v6` tells which family the text was.
  std::array<std::uint8_t, 16> address(const toml::node& n, const std::string& name, bool* v6) const {
    std::string t = text(n, name);
    std::array<std::uint8_t, 16> out{};
    bool six = t.find(':') != std::string::npos;
    if (inet_pton(six ? AF_INET6 : AF_INET, t.c_str(), out.data()) != 1)
      fail(n, "`" + name + "`: not an IP address: " + t);
    *v6 = six;
    return out;
  }

  TableRow row(const toml::table& t, const toml::node& at, bool tcp, const std::string& where, bool* v6) const {
    if (tcp) {
      only(t, where, {"state", "local", "local_port", "remote", "remote_port", "pid"});
    } else {
      only(t, where, {"local", "local_port", "pid"});
    }
    TableRow r;
    const auto* local = t.get("local");
    if (!local) fail(at, "a row needs `local`");
    r.local = address(*local, where + ".local", v6);
    if (const auto* p = t.get("local_port")) r.local_port = u32(*p, where + ".local_port");
    if (const auto* p = t.get("pid")) r.pid = u32(*p, where + ".pid");
    if (tcp) {
      if (const auto* s = t.get("state")) r.state = u32(*s, where + ".state");
      if (const auto* p = t.get("remote_port")) r.remote_port = u32(*p, where + ".remote_port");
      if (const auto* rem = t.get("remote")) {
        bool rv6 = false;
        r.remote = address(*rem, where + ".remote", &rv6);
        if (rv6 != *v6) fail(*rem, "`" + where + ".remote` is not of the family of `local`");
      }
    }
    return r;
  }

  NetRecord file(const toml::table& root) const {
    only(root, "", {"adapter", "tcp", "udp", "fault"});
    NetRecord r;
    if (const auto* as = root.get("adapter")) {
      for (const auto& n : tables(*as, "adapter")) {
        const auto& t = *n.as_table();
        only(t, "adapter", {"name", "physical_address", "physical_address_length", "oper_status", "addresses"});
        AdapterEntry e;
        if (const auto* v = t.get("name")) e.friendly_name = utf8_to_utf16(text(*v, "adapter.name"));
        if (const auto* v = t.get("physical_address")) {
          std::string mac = text(*v, "adapter.physical_address");
          std::uint32_t count = 0;
          for (std::size_t i = 0; i < mac.size(); i += 3) {
            std::size_t used = 0;
            unsigned long b = 0;
            try {
              b = std::stoul(mac.substr(i, 2), &used, 16);
            } catch (...) {
              used = 0;
            }
            if (used != 2 || (i + 2 < mac.size() && mac[i + 2] != '-' && mac[i + 2] != ':'))
              fail(*v, "`adapter.physical_address` is hexadecimal bytes separated by '-' or ':'");
            if (count < 8) e.physical_address[count] = static_cast<std::uint8_t>(b);
            ++count;
          }
          e.physical_address_length = count;
        }
        if (const auto* v = t.get("physical_address_length"))
          e.physical_address_length = u32(*v, "adapter.physical_address_length");
        if (const auto* v = t.get("oper_status")) e.oper_status = u32(*v, "adapter.oper_status");
        if (const auto* v = t.get("addresses")) {
          if (!v->is_array()) fail(*v, "`adapter.addresses` must be a list of addresses");
          for (const auto& a : *v->as_array()) {
            if (a.is_string() && a.as_string()->get().empty()) {
              e.unicast.push_back(std::nullopt);  // an entry without a socket address
              continue;
            }
            if (a.is_integer()) {  // a socket address of another family
              e.unicast.push_back(AdapterUnicast{static_cast<std::uint16_t>(u32(a, "adapter.addresses")), {}});
              continue;
            }
            bool v6 = false;
            auto bytes = address(a, "adapter.addresses", &v6);
            e.unicast.push_back(AdapterUnicast{static_cast<std::uint16_t>(v6 ? iphlp::kAfInet6 : iphlp::kAfInet), bytes});
          }
        }
        r.adapters.push_back(std::move(e));
      }
    }
    for (const char* kind : {"tcp", "udp"}) {
      const auto* rows = root.get(kind);
      if (!rows) continue;
      bool tcp = std::string_view(kind) == "tcp";
      for (const auto& n : tables(*rows, kind)) {
        bool v6 = false;
        TableRow row_value = row(*n.as_table(), n, tcp, kind, &v6);
        auto& list = tcp ? (v6 ? r.tcp6 : r.tcp4) : (v6 ? r.udp6 : r.udp4);
        list.push_back(row_value);
      }
    }
    if (const auto* fs = root.get("fault")) {
      for (const auto& n : tables(*fs, "fault")) {
        const auto& t = *n.as_table();
        only(t, "fault", {"call", "family", "code", "races", "reported_size", "entries"});
        NetFault f;
        const auto* call = t.get("call");
        if (!call) fail(n, "a fault needs `call`");
        f.call = text(*call, "fault.call");
        if (f.call != "GetAdaptersAddresses" && f.call != "GetExtendedTcpTable" && f.call != "GetExtendedUdpTable")
          fail(*call, "unknown call `" + f.call + "` (GetAdaptersAddresses, GetExtendedTcpTable, GetExtendedUdpTable)");
        if (const auto* v = t.get("family")) f.family = u32(*v, "fault.family");
        if (const auto* v = t.get("code")) f.code = u32(*v, "fault.code");
        if (const auto* v = t.get("races")) f.races = u32(*v, "fault.races");
        if (const auto* v = t.get("reported_size")) f.reported_size = u32(*v, "fault.reported_size");
        if (const auto* v = t.get("entries")) f.entries = u32(*v, "fault.entries");
        r.faults.push_back(std::move(f));
      }
    }
    return r;
  }

};

}  // namespace

std::expected<std::unique_ptr<IpHelper>, std::string> read_net_file(std::string_view text, std::string_view file_name) {
  Reader reader(file_name);
  return read_toml_file<std::unique_ptr<IpHelper>>(
      text, file_name, [&](const toml::table& root) { return std::make_unique<RecordedIpHelper>(reader.file(root)); });
}

}  // namespace qnl_platform::recorded
