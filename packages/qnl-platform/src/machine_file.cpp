#include "machine_file.hpp"

#include <toml++/toml.h>

#include <initializer_list>
#include <sstream>

#include "qnl_platform/utf16.hpp"
#include "toml_reader.hpp"

namespace qnl_platform::recorded {

namespace {

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 7> kServiceStates{{
    {"stopped", win32::kServiceStopped},
    {"start_pending", win32::kServiceStartPending},
    {"stop_pending", win32::kServiceStopPending},
    {"running", win32::kServiceRunning},
    {"continue_pending", win32::kServiceContinuePending},
    {"pause_pending", win32::kServicePausePending},
    {"paused", win32::kServicePaused},
}};

constexpr std::array<std::pair<std::string_view, KnownFolder>, 7> kFolders{{
    {"Profile", KnownFolder::Profile},
    {"RoamingAppData", KnownFolder::RoamingAppData},
    {"LocalAppData", KnownFolder::LocalAppData},
    {"ProgramData", KnownFolder::ProgramData},
    {"ProgramFiles", KnownFolder::ProgramFiles},
    {"System", KnownFolder::System},
    {"Windows", KnownFolder::Windows},
}};

class Reader : public TomlReader {
 public:
  using TomlReader::TomlReader;

  SystemRecord system(const toml::table& t) const {
    only(t, "system", {"computer_name", "total_memory", "available_memory", "tick_count", "windows_dir", "dep_policy",
                       "code_integrity_options", "code_integrity_status", "elevated", "user_name"});
    SystemRecord r;
    for (const auto& [k, v] : t) {
      std::string name = "system." + std::string(k.str());
      if (k == "computer_name") r.computer_name = text(v, name);
      if (k == "total_memory") r.total_memory = number(v, name, INT64_MAX);
      if (k == "available_memory") r.available_memory = number(v, name, INT64_MAX);
      if (k == "tick_count") r.tick_count = number(v, name, INT64_MAX);
      if (k == "windows_dir") r.windows_dir = text(v, name);
      if (k == "dep_policy") r.dep_policy = static_cast<std::uint32_t>(number(v, name, 0xFFFFFFFF));
      if (k == "code_integrity_options") r.code_integrity_options = u32(v, name);
      if (k == "code_integrity_status") {
        r.code_integrity_status = static_cast<NtStatus>(u32(v, name));
        if (*r.code_integrity_status >= 0) fail(v, "`" + name + "` must be a failing NTSTATUS (0x80000000 and above)");
      }
      if (k == "elevated") r.elevated = boolean(v, name);
      if (k == "user_name") r.user_name = text(v, name);
    }
    return r;
  }

  std::map<KnownFolder, std::string> known_folders(const toml::table& t) const {
    std::map<KnownFolder, std::string> out;
    for (const auto& [k, v] : t) {
      bool found = false;
      for (auto [n, f] : kFolders) {
        if (k.str() == n) {
          out[f] = text(v, "known_folders." + std::string(n));
          found = true;
        }
      }
      if (!found)
        fail(v, "unknown key `known_folders." + std::string(k.str()) +
                    "` (expected one of: Profile, RoamingAppData, LocalAppData, ProgramData, ProgramFiles, System, "
                    "Windows)");
    }
    return out;
  }

  std::vector<std::pair<std::string, std::uint32_t>> services(const toml::table& t) const {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const auto& [k, v] : t) {
      std::string name = "services." + std::string(k.str());
      std::string s = text(v, name);
      std::optional<std::uint32_t> state;
      for (auto [n, code] : kServiceStates)
        if (s == n) state = code;
      if (!state)
        fail(v, "`" + name + "`: unknown service state \"" + s +
                    "\" (expected stopped, start_pending, stop_pending, running, continue_pending, pause_pending or "
                    "paused)");
      out.emplace_back(std::string(k.str()), *state);
    }
    return out;
  }

  void cpuid(const toml::table& t, MachineRecord& m) const {
    for (const auto& [k, v] : t) {
      std::string name = "cpuid." + std::string(k.str());
      // "<leaf>" or "<leaf>.<subleaf>", numbers in hexadecimal.
      std::string key(k.str());
      std::size_t dot = key.find('.');
      auto hex = [&](const std::string& s) -> std::uint32_t {
        std::size_t used = 0;
        unsigned long x = 0;
        try {
          x = std::stoul(s, &used, 16);
        } catch (...) {
          used = 0;
        }
        if (s.empty() || used != s.size() || x > 0xFFFFFFFFul)
          fail(v, "`" + name + "`: a CPUID key is a leaf in hexadecimal, optionally \".\" and a subleaf");
        return static_cast<std::uint32_t>(x);
      };
      std::uint32_t leaf = hex(key.substr(0, dot));
      std::uint32_t sub = dot == std::string::npos ? 0 : hex(key.substr(dot + 1));
      if (!v.is_array() || v.as_array()->size() != 4) fail(v, "`" + name + "` must be [eax, ebx, ecx, edx]");
      std::array<std::uint32_t, 4> regs{};
      for (std::size_t i = 0; i < 4; ++i) regs[i] = u32(*v.as_array()->get(i), name);
      m.cpuid[{leaf, sub}] = regs;
    }
  }

  std::vector<DriverRecord> drivers(const toml::array& a) const {
    std::vector<DriverRecord> out;
    for (const auto& n : a) {
      const auto& t = *n.as_table();
      only(t, "drivers", {"image_base", "base_name", "file_name", "base_name_length", "file_name_length", "late"});
      DriverRecord d;
      // Kernel addresses pass 2^63: a "0x..." text, or an integer.
      if (const auto* b = t.get("image_base")) {
        if (b->is_string()) {
          std::string h = b->as_string()->get();
          std::size_t used = 0;
          try {
            if (h.starts_with("0x")) d.image_base = std::stoull(h.substr(2), &used, 16);
          } catch (...) {
            used = 0;
          }
          if (used == 0 || used + 2 != h.size()) fail(*b, "`drivers.image_base` must be a \"0x...\" text or an integer");
        } else {
          d.image_base = number(*b, "drivers.image_base", INT64_MAX);
        }
      }
      if (const auto* f = t.get("file_name")) d.file_name = text(*f, "drivers.file_name");
      if (const auto* f = t.get("base_name")) d.base_name = text(*f, "drivers.base_name");
      if (!d.file_name && !d.base_name) fail(n, "a driver needs `file_name` or `base_name`");
      if (const auto* f = t.get("base_name_length")) d.base_name_length = u32(*f, "drivers.base_name_length");
      if (const auto* f = t.get("file_name_length")) d.file_name_length = u32(*f, "drivers.file_name_length");
      if (const auto* f = t.get("late")) d.late = boolean(*f, "drivers.late");
      for (const auto& e : out)
        if (e.image_base == d.image_base) fail(n, "two drivers at one `image_base`");
      out.push_back(std::move(d));
    }
    return out;
  }

  std::vector<FaultRecord> faults(const toml::array& a) const {
    std::vector<FaultRecord> out;
    for (const auto& n : a) {
      const auto& t = *n.as_table();
      only(t, "faults", {"key", "value", "service", "call", "code"});
      FaultRecord f;
      f.line = n.source().begin.line;
      if (const auto* v = t.get("key")) f.key = text(*v, "faults.key");
      if (const auto* v = t.get("value")) f.value = text(*v, "faults.value");
      if (const auto* v = t.get("service")) f.service = text(*v, "faults.service");
      if (const auto* v = t.get("call")) f.call = text(*v, "faults.call");
      const auto* c = t.get("code");
      if (!c) fail(n, "a fault needs `code`");
      f.code = u32(*c, "faults.code");
      if (f.code == 0) fail(*c, "`faults.code` must not be 0 (success)");
      if (f.key.has_value() == f.service.has_value()) fail(n, "a fault names either a `key` or a `service`");
      if (f.value && !f.key) fail(n, "`faults.value` needs a `key`");
      out.push_back(std::move(f));
    }
    return out;
  }

  std::vector<ProgramRecord> programs(const toml::array& a) const {
    std::vector<ProgramRecord> out;
    for (const auto& n : a) {
      const auto& t = *n.as_table();
      only(t, "programs", {"command", "exit_code", "stdout", "stderr"});
      ProgramRecord p;
      const auto* c = t.get("command");
      if (!c) fail(n, "a program needs `command`");
      p.command = text(*c, "programs.command");
      if (const auto* v = t.get("exit_code")) p.output.exit_code = u32(*v, "programs.exit_code");
      if (const auto* v = t.get("stdout")) p.output.stdout_bytes = text(*v, "programs.stdout");
      if (const auto* v = t.get("stderr")) p.output.stderr_bytes = text(*v, "programs.stderr");
      for (const auto& q : out)
        if (q.command == p.command) fail(*c, "the command is listed twice: " + p.command);
      out.push_back(std::move(p));
    }
    return out;
  }

  MachineRecord machine(const toml::table& root) const {
    only(root, "", {"system", "known_folders", "environment", "services", "cpuid", "drivers", "faults", "programs",
                    "wintrust"});
    MachineRecord m;
    for (const auto& [k, v] : root) {
      std::string name(k.str());
      if (k == "system") m.system = system(table(v, name));
      if (k == "known_folders") m.known_folders = known_folders(table(v, name));
      if (k == "environment") {
        m.environment.emplace();
        for (const auto& [ek, ev] : table(v, name))
          m.environment->emplace_back(std::string(ek.str()), text(ev, "environment." + std::string(ek.str())));
      }
      if (k == "services") m.services = services(table(v, name));
      if (k == "cpuid") cpuid(table(v, name), m);
      if (k == "drivers") m.drivers = drivers(tables(v, name));
      if (k == "faults") m.faults = faults(tables(v, name));
      if (k == "programs") m.programs = programs(tables(v, name));
      if (k == "wintrust") {
        m.wintrust.emplace();
        for (const auto& [wk, wv] : table(v, name))
          m.wintrust->emplace_back(std::string(wk.str()), u32(wv, "wintrust." + std::string(wk.str())));
      }
    }
    return m;
  }
};

}  // namespace

std::expected<MachineRecord, std::string> read_machine_file(std::string_view text, std::string_view file_name) {
  const Reader reader(file_name);
  return read_toml_file<MachineRecord>(text, file_name, [&](const toml::table& root) { return reader.machine(root); });
}

}  // namespace qnl_platform::recorded
