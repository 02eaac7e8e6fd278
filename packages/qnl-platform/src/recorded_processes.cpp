// processes.toml of a recorded machine: the process snapshot and each process's facts, its access
// token in the layouts GetTokenInformation gives, its environment block, the accounts of SIDs.

#include "recorded_processes.hpp"

#include <array>
#include <cstring>
#include <map>
#include <mutex>

#include "qnl_platform/sid.hpp"
#include "qnl_platform/utf16.hpp"
#include "toml_reader.hpp"

namespace qnl_platform::recorded {

namespace {

constexpr win32::Status kBadLength = 24;          // ERROR_BAD_LENGTH
constexpr win32::Status kNoSuchPrivilege = 1313;  // ERROR_NO_SUCH_PRIVILEGE
constexpr win32::Status kNoneMapped = 1332;       // ERROR_NONE_MAPPED
constexpr std::uint32_t kSePrivilegeEnabled = 2;
constexpr std::uint32_t kSeGroupIntegrity = 0x60;  // SE_GROUP_INTEGRITY | SE_GROUP_INTEGRITY_ENABLED

// The privilege names in the order of their LUIDs, from 2 (SeCreateTokenPrivilege).
constexpr std::array<std::string_view, 35> kPrivileges{
    "SeCreateTokenPrivilege", "SeAssignPrimaryTokenPrivilege", "SeLockMemoryPrivilege",
    "SeIncreaseQuotaPrivilege", "SeMachineAccountPrivilege", "SeTcbPrivilege", "SeSecurityPrivilege",
    "SeTakeOwnershipPrivilege", "SeLoadDriverPrivilege", "SeSystemProfilePrivilege", "SeSystemtimePrivilege",
    "SeProfileSingleProcessPrivilege", "SeIncreaseBasePriorityPrivilege", "SeCreatePagefilePrivilege",
    "SeCreatePermanentPrivilege", "SeBackupPrivilege", "SeRestorePrivilege", "SeShutdownPrivilege",
    "SeDebugPrivilege", "SeAuditPrivilege", "SeSystemEnvironmentPrivilege", "SeChangeNotifyPrivilege",
    "SeRemoteShutdownPrivilege", "SeUndockPrivilege", "SeSyncAgentPrivilege", "SeEnableDelegationPrivilege",
    "SeManageVolumePrivilege", "SeImpersonatePrivilege", "SeCreateGlobalPrivilege",
    "SeTrustedCredManAccessPrivilege", "SeRelabelPrivilege", "SeIncreaseWorkingSetPrivilege",
    "SeTimeZonePrivilege", "SeCreateSymbolicLinkPrivilege", "SeDelegateSessionUserImpersonatePrivilege"};

struct Privilege {
  std::uint64_t luid = 0;
  std::uint32_t attributes = 0;
};

struct Token {
  std::vector<std::uint8_t> user;  // SID
  std::optional<std::vector<std::uint8_t>> integrity;  // the mandatory label's SID
  std::optional<std::uint32_t> elevation_type;
  std::optional<bool> app_container;
  std::optional<std::vector<Privilege>> privileges;
};

struct Process {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::string name;
  std::optional<std::string> image_path;  // absent: the process cannot be opened
  std::vector<std::string> command_line;
  std::uint64_t created = 0;
  std::vector<std::string> environment;
  std::optional<Token> token;  // absent: the token cannot be opened
};

struct Account {
  std::vector<std::uint8_t> sid;
  std::string name;
  std::string domain;
};

// A call of one process that fails with `code` (GetTokenInformation of one class or of all).
struct ProcessFault {
  std::uint32_t pid = 0;
  std::string call;
  std::optional<std::uint32_t> token_class;
  std::uint32_t code = 0;
};

struct ProcessesRecord {
  std::uint32_t current_pid = 0;
  std::vector<Process> processes;
  std::vector<Account> accounts;
  std::vector<ProcessFault> faults;
};

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 5> kClasses{{
    {"TokenUser", Processes::TokenUser},
    {"TokenPrivileges", Processes::TokenPrivileges},
    {"TokenElevationType", Processes::TokenElevationType},
    {"TokenIntegrityLevel", Processes::TokenIntegrityLevel},
    {"TokenIsAppContainer", Processes::TokenIsAppContainer},
}};

// Copies `text` into a caller's buffer of `*length` units by the rules of the Lookup*W calls.
win32::Status give_text(const std::u16string& text, char16_t* buffer, std::uint32_t* length) {
  auto units = static_cast<std::uint32_t>(text.size());
  if (!buffer || *length <= units) {
    *length = units + 1;
    return win32::kInsufficientBuffer;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[units] = u'\0';
  *length = units;
  return win32::kSuccess;
}

class RecordedProcesses final : public Processes {
 public:
  explicit RecordedProcesses(ProcessesRecord r) : r_(std::move(r)) {}

  win32::Status snapshot(std::vector<ProcessEntry>* out) override {
    out->clear();
    for (const auto& p : r_.processes) out->push_back(ProcessEntry{p.pid, p.parent_pid, utf8_to_utf16(p.name)});
    return win32::kSuccess;
  }
  win32::Status process_facts(std::uint32_t pid, ProcessFacts* out) override {
    const Process* p = opened(pid);
    if (!p) return status_of(pid);
    ProcessFacts f;
    f.image_path = utf8_to_utf16(*p->image_path);
    for (const auto& a : p->command_line) f.command_line.push_back(utf8_to_utf16(a));
    f.creation_time = p->created;
    *out = std::move(f);
    return win32::kSuccess;
  }
  std::uint32_t current_pid() override { return r_.current_pid; }
  win32::Status environment_block(std::uint32_t pid, std::size_t max_bytes, std::u16string* out,
                                  std::uint64_t* full_bytes) override {
    const Process* p = opened(pid);
    if (!p) return status_of(pid);
    std::u16string block;
    for (const auto& e : p->environment) {
      block += utf8_to_utf16(e);
      block += u'\0';
    }
    *full_bytes = block.size() * sizeof(char16_t);
    if (*full_bytes > max_bytes) block.resize(max_bytes / sizeof(char16_t));
    *out = std::move(block);
    return win32::kSuccess;
  }
  win32::Status image_path(std::uint32_t pid, std::u16string* out) override {
    const Process* p = opened(pid);
    if (!p) return status_of(pid);
    *out = utf8_to_utf16(*p->image_path);
    return win32::kSuccess;
  }

  win32::Status open_process(std::uint32_t, std::uint32_t pid, win32::Handle* out) override {
    if (auto f = fault(pid, "OpenProcess")) return *f;
    if (!opened(pid)) return status_of(pid);
    *out = hand_out(pid, false);
    return win32::kSuccess;
  }
  win32::Status open_process_token(win32::Handle process, std::uint32_t, win32::Handle* out) override {
    std::uint32_t pid = r_.current_pid;
    if (process != kCurrentProcess) {
      auto h = held(process, false);
      if (!h) return win32::kInvalidHandle;
      pid = *h;
    }
    if (auto f = fault(pid, "OpenProcessToken")) return *f;
    const Process* p = find(pid);
    if (!p || !p->token) return win32::kAccessDenied;
    *out = hand_out(pid, true);
    return win32::kSuccess;
  }
  win32::Status token_information(win32::Handle token, TokenClass cls, void* buffer, std::uint32_t length,
                                  std::uint32_t* return_length) override {
    auto pid = held(token, true);
    if (!pid) return win32::kInvalidHandle;
    const Token& t = *find(*pid)->token;
    std::vector<std::uint8_t> bytes;
    bool fixed = false;
    auto dword = [&](std::uint32_t v) {
      fixed = true;
      bytes.resize(4);
      std::memcpy(bytes.data(), &v, 4);
    };
    switch (cls) {
      case TokenUser: bytes = labelled(t.user, 0); break;
      case TokenIntegrityLevel:
        if (!t.integrity) return win32::kInvalidParameter;
        bytes = labelled(*t.integrity, kSeGroupIntegrity);
        break;
      case TokenElevationType:
        if (!t.elevation_type) return win32::kInvalidParameter;
        dword(*t.elevation_type);
        break;
      case TokenIsAppContainer:
        if (!t.app_container) return win32::kInvalidParameter;
        dword(*t.app_container ? 1 : 0);
        break;
      case TokenPrivileges: {
        if (!t.privileges) return win32::kInvalidParameter;
        auto count = static_cast<std::uint32_t>(t.privileges->size());
        bytes.resize(4 + 12 * t.privileges->size());
        std::memcpy(bytes.data(), &count, 4);
        for (std::size_t i = 0; i < t.privileges->size(); ++i) {
          const auto& p = (*t.privileges)[i];
          auto low = static_cast<std::uint32_t>(p.luid);
          auto high = static_cast<std::uint32_t>(p.luid >> 32);
          std::memcpy(bytes.data() + 4 + 12 * i, &low, 4);
          std::memcpy(bytes.data() + 8 + 12 * i, &high, 4);
          std::memcpy(bytes.data() + 12 + 12 * i, &p.attributes, 4);
        }
        break;
      }
      default: return win32::kInvalidParameter;
    }
    *return_length = static_cast<std::uint32_t>(bytes.size());
    // A recorded failure still tells the size, so the read after the size query is the one that fails.
    if (auto f = fault(*pid, "GetTokenInformation", cls)) return *f;
    if (!buffer || length < bytes.size()) return fixed ? kBadLength : win32::kInsufficientBuffer;
    std::memcpy(buffer, bytes.data(), bytes.size());
    if (cls == TokenUser || cls == TokenIntegrityLevel) {
      // The SID pointer of SID_AND_ATTRIBUTES points at the SID placed after it.
      auto sid_at = reinterpret_cast<std::uintptr_t>(static_cast<std::uint8_t*>(buffer) + 16);
      std::memcpy(buffer, &sid_at, sizeof sid_at);
    }
    return win32::kSuccess;
  }
  win32::Status lookup_privilege_name(std::uint64_t luid, char16_t* name, std::uint32_t* length) override {
    if (luid < 2 || luid >= 2 + kPrivileges.size()) return kNoSuchPrivilege;
    return give_text(utf8_to_utf16(kPrivileges[luid - 2]), name, length);
  }
  win32::Status lookup_account_sid(const std::uint8_t* sid, char16_t* name, std::uint32_t* name_length,
                                   char16_t* domain, std::uint32_t* domain_length) override {
    auto n = sid_length(sid, 8 + 4 * 15);
    if (!n) return kErrorInvalidSid;
    std::vector<std::uint8_t> key(sid, sid + *n);
    for (const auto& f : r_.faults)
      if (f.call == "LookupAccountSidW") return f.code;
    for (const auto& a : r_.accounts) {
      if (a.sid != key) continue;
      std::uint32_t name_in = *name_length, domain_in = *domain_length;
      auto n16 = utf8_to_utf16(a.name), d16 = utf8_to_utf16(a.domain);
      if (!name || !domain || name_in <= n16.size() || domain_in <= d16.size()) {
        *name_length = static_cast<std::uint32_t>(n16.size() + 1);
        *domain_length = static_cast<std::uint32_t>(d16.size() + 1);
        return win32::kInsufficientBuffer;
      }
      give_text(n16, name, name_length);
      give_text(d16, domain, domain_length);
      return win32::kSuccess;
    }
    return kNoneMapped;
  }
  win32::Status close_handle(win32::Handle h) override {
    std::lock_guard lock(mu_);
    return handles_.erase(h) ? win32::kSuccess : win32::kInvalidHandle;
  }

 private:
  // TOKEN_USER / TOKEN_MANDATORY_LABEL: the SID pointer (filled at the copy), the attributes, the
  // padding to 16 bytes, the SID.
  static std::vector<std::uint8_t> labelled(const std::vector<std::uint8_t>& sid, std::uint32_t attributes) {
    std::vector<std::uint8_t> bytes(16, 0);
    std::memcpy(bytes.data() + 8, &attributes, 4);
    bytes.insert(bytes.end(), sid.begin(), sid.end());
    return bytes;
  }
  const Process* find(std::uint32_t pid) const {
    for (const auto& p : r_.processes)
      if (p.pid == pid) return &p;
    return nullptr;
  }
  const Process* opened(std::uint32_t pid) const {
    const Process* p = find(pid);
    return p && p->image_path ? p : nullptr;
  }
  win32::Status status_of(std::uint32_t pid) const {
    return find(pid) ? win32::kAccessDenied : win32::kInvalidParameter;
  }
  std::optional<win32::Status> fault(std::uint32_t pid, std::string_view call,
                                     std::optional<std::uint32_t> cls = std::nullopt) const {
    for (const auto& f : r_.faults)
      if (f.pid == pid && f.call == call && (!f.token_class || f.token_class == cls)) return f.code;
    return std::nullopt;
  }
  win32::Handle hand_out(std::uint32_t pid, bool token) {
    std::lock_guard lock(mu_);
    next_ += 4;
    handles_[next_] = {pid, token};
    return next_;
  }
  std::optional<std::uint32_t> held(win32::Handle h, bool token) {
    std::lock_guard lock(mu_);
    auto it = handles_.find(h);
    if (it == handles_.end() || it->second.second != token) return std::nullopt;
    return it->second.first;
  }

  ProcessesRecord r_;
  std::mutex mu_;
  std::map<win32::Handle, std::pair<std::uint32_t, bool>> handles_;  // pid, whether a token
  win32::Handle next_ = 0x3000;
};

class Reader : public TomlReader {
 public:
  using TomlReader::TomlReader;

  std::vector<std::uint8_t> sid(const toml::node& n, const std::string& name) const {
    auto bytes = sid_from_text(text(n, name));
    if (!bytes) fail(n, "`" + name + "` is not a SID (S-1-...)");
    return *bytes;
  }
  std::vector<std::string> texts(const toml::node& n, const std::string& name) const {
    if (!n.is_array()) fail(n, "`" + name + "` must be a list of strings");
    std::vector<std::string> out;
    for (const auto& e : *n.as_array()) out.push_back(text(e, name));
    return out;
  }

  Token token(const toml::node& n) const {
    const auto& t = table(n, "process.token");
    only(t, "process.token", {"user", "integrity_rid", "elevation_type", "app_container", "privileges"});
    Token k;
    k.user = sid(required(t, n, "user", "a token"), "process.token.user");
    if (const auto* v = t.get("integrity_rid")) {
      std::string label = "S-1-16-" + std::to_string(u32(*v, "process.token.integrity_rid"));
      k.integrity = sid_from_text(label);
    }
    if (const auto* v = t.get("elevation_type")) k.elevation_type = u32(*v, "process.token.elevation_type");
    if (const auto* v = t.get("app_container")) k.app_container = boolean(*v, "process.token.app_container");
    if (const auto* v = t.get("privileges")) {
      if (!v->is_array()) fail(*v, "`process.token.privileges` must be a list of { name | luid, enabled | attributes }");
      k.privileges.emplace();
      for (const auto& e : *v->as_array()) {
        const auto& p = table(e, "process.token.privileges");
        only(p, "process.token.privileges", {"name", "luid", "enabled", "attributes"});
        Privilege priv;
        if (const auto* name = p.get("name")) {
          auto luid = well_known_privilege_luid(text(*name, "privileges.name"));
          if (!luid) fail(*name, "unknown privilege `" + text(*name, "privileges.name") + "`");
          priv.luid = *luid;
        } else {
          priv.luid = number(required(p, e, "luid", "a privilege without `name`"), "privileges.luid", ~0ull);
        }
        if (const auto* en = p.get("enabled")) priv.attributes = boolean(*en, "privileges.enabled") ? kSePrivilegeEnabled : 0;
        if (const auto* at = p.get("attributes")) priv.attributes = u32(*at, "privileges.attributes");
        k.privileges->push_back(priv);
      }
    }
    return k;
  }

  ProcessesRecord file(const toml::table& root) const {
    only(root, "", {"current_pid", "process", "account", "fault"});
    ProcessesRecord r;
    if (const auto* v = root.get("current_pid")) r.current_pid = u32(*v, "current_pid");
    if (const auto* ps = root.get("process")) {
      for (const auto& n : tables(*ps, "process")) {
        const auto& t = *n.as_table();
        only(t, "process", {"pid", "parent_pid", "name", "image_path", "command_line", "created", "environment", "token"});
        Process p;
        p.pid = u32(required(t, n, "pid", "a process"), "process.pid");
        for (const auto& other : r.processes)
          if (other.pid == p.pid) fail(n, "pid " + std::to_string(p.pid) + " is recorded twice");
        if (const auto* v = t.get("parent_pid")) p.parent_pid = u32(*v, "process.parent_pid");
        p.name = text(required(t, n, "name", "a process"), "process.name");
        if (const auto* v = t.get("image_path")) p.image_path = text(*v, "process.image_path");
        if (const auto* v = t.get("command_line")) p.command_line = texts(*v, "process.command_line");
        if (const auto* v = t.get("created")) p.created = number(*v, "process.created", ~0ull >> 1);
        if (const auto* v = t.get("environment")) p.environment = texts(*v, "process.environment");
        if (const auto* v = t.get("token")) p.token = token(*v);
        r.processes.push_back(std::move(p));
      }
    }
    if (const auto* as = root.get("account")) {
      for (const auto& n : tables(*as, "account")) {
        const auto& t = *n.as_table();
        only(t, "account", {"sid", "name", "domain"});
        Account a;
        a.sid = sid(required(t, n, "sid", "an account"), "account.sid");
        a.name = text(required(t, n, "name", "an account"), "account.name");
        if (const auto* v = t.get("domain")) a.domain = text(*v, "account.domain");
        r.accounts.push_back(std::move(a));
      }
    }
    if (const auto* fs = root.get("fault")) {
      for (const auto& n : tables(*fs, "fault")) {
        const auto& t = *n.as_table();
        only(t, "fault", {"pid", "call", "class", "code"});
        ProcessFault f;
        if (const auto* v = t.get("pid")) f.pid = u32(*v, "fault.pid");
        const auto& call = required(t, n, "call", "a fault");
        f.call = text(call, "fault.call");
        if (f.call != "OpenProcess" && f.call != "OpenProcessToken" && f.call != "GetTokenInformation" &&
            f.call != "LookupAccountSidW")
          fail(call, "unknown call `" + f.call + "` (OpenProcess, OpenProcessToken, GetTokenInformation, LookupAccountSidW)");
        if (const auto* v = t.get("class")) {
          std::string name = text(*v, "fault.class");
          for (const auto& [n2, c] : kClasses)
            if (n2 == name) f.token_class = c;
          if (!f.token_class) fail(*v, "unknown token class `" + name + "`");
        }
        f.code = u32(required(t, n, "code", "a fault"), "fault.code");
        r.faults.push_back(std::move(f));
      }
    }
    return r;
  }
};

}  // namespace

std::optional<std::uint32_t> well_known_privilege_luid(std::string_view name) {
  for (std::size_t i = 0; i < kPrivileges.size(); ++i)
    if (kPrivileges[i] == name) return static_cast<std::uint32_t>(i + 2);
  return std::nullopt;
}

std::expected<std::unique_ptr<Processes>, std::string> read_processes_file(std::string_view text,
                                                                          std::string_view file_name) {
  Reader reader(file_name);
  return read_toml_file<std::unique_ptr<Processes>>(
      text, file_name, [&](const toml::table& root) { return std::make_unique<RecordedProcesses>(reader.file(root)); });
}

}  // namespace qnl_platform::recorded
