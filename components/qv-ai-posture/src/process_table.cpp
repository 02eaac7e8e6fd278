// Process records from the posture provider's process rows, and the walks of the process table.
#include "qv_ai_posture/process_table.hpp"

#include <span>

#include "qnl_posture_evidence/process_file_records.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_wire/utf8_lossy.hpp"

namespace qv_ai_posture {
namespace {

constexpr std::size_t kMaxWalk = 128;

std::string lossy(const std::string& bytes) {
  return qnl_wire::utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The last component of a path: trailing separators and "." components do not count; a last
// ".." has none.
std::optional<std::string_view> last_component(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      std::string_view part = path.substr(start, i - start);
      if (!part.empty() && part != ".") last = part;
      start = i + 1;
    }
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string joined_args(const qnl_posture_evidence::ProcessInfo& p) {
  std::string out;
  if (!p.args) return out;
  for (std::size_t i = 0; i < p.args->size(); ++i) {
    if (i) out += ' ';
    out += (*p.args)[i];
  }
  return out;
}

}  // namespace

std::string process_name(const qnl_posture_evidence::ProcessInfo& p) {
  if (p.args && !p.args->empty()) {
    auto name = last_component((*p.args)[0]);
    if (name && !name->empty() && qnl_wire::valid_utf8(*name)) return std::string(*name);
  }
  std::string exe = lossy(p.executable_path.native());
  return std::string(last_component(exe).value_or(""));
}

ProcessRecord process_record(const qnl_posture_evidence::ProcessInfo& p) {
  ProcessRecord r;
  r.start_time = p.start_time;
  r.name = process_name(p);
  r.executable_path = lossy(p.executable_path.native());
  r.command_line = joined_args(p);
  if (p.version_info) r.version = p.version_info->version;
  r.binary_hash = p.binary_hash;
  r.pid = p.pid;
  return r;
}

ProcessSummary process_summary(const qnl_posture_evidence::ProcessInfo& p) {
  return ProcessSummary{process_name(p), lossy(p.executable_path.native()), p.parent_pid, p.pid};
}

ProcessTable index_process_table(std::vector<ProcessSummary> summaries) {
  ProcessTable table;
  table.reserve(summaries.size());
  for (auto& s : summaries) {
    std::uint32_t pid = s.pid;
    table.insert_or_assign(pid, std::move(s));
  }
  return table;
}

bool is_product_process_name(std::string_view name, std::string_view product) {
  if (ascii_equal(name, product)) return true;
  return name.size() == product.size() + 4 && ascii_equal(name.substr(0, product.size()), product) &&
         ascii_equal(name.substr(product.size()), ".exe");
}

bool has_ancestor_named(const ProcessTable& table, std::uint32_t pid, std::string_view name) {
  std::unordered_set<std::uint32_t> visited;
  std::uint32_t current = pid;
  for (std::size_t looked = 0; looked < kMaxWalk && !table.empty(); ++looked) {
    if (!visited.insert(current).second) return false;
    auto it = table.find(current);
    if (it == table.end()) return false;
    const ProcessSummary& s = it->second;
    if (s.pid != pid && is_product_process_name(s.name, name)) return true;
    if (!s.parent_pid || *s.parent_pid == 0 || *s.parent_pid == current) return false;
    current = *s.parent_pid;
  }
  return false;
}

std::optional<std::uint32_t> session_root(const ProcessTable& table, std::uint32_t pid,
                                          const std::unordered_set<std::uint32_t>& members) {
  if (members.empty() || !members.contains(pid)) return std::nullopt;
  std::unordered_set<std::uint32_t> visited;
  std::uint32_t current = pid;
  for (std::size_t moves = 0; moves < kMaxWalk;) {
    if (!visited.insert(current).second || table.empty()) break;
    auto it = table.find(current);
    if (it == table.end()) break;
    const auto& parent = it->second.parent_pid;
    if (!parent || *parent == 0 || *parent == current || !members.contains(*parent)) break;
    current = *parent;
    ++moves;
  }
  return current;
}

}  // namespace qv_ai_posture
