#include "authenticator/cloud_proxy/pack_paths.hpp"

#include "qnl_wire/record.hpp"

namespace authenticator {

qnl_error::Result<std::map<std::string, std::vector<std::string>>> read_global_paths(const qnl_wire::JsonValue& v) {
  if (!v.is_object()) return qnl_error::fail("invalid type: expected a map");
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [name, list] : v.as_object()) {
    auto paths = qnl_wire::from_json_value<std::vector<std::string>>(list);
    if (!paths) return std::unexpected(qnl_error::Error::from(std::move(paths.error())));
    out.insert_or_assign(name, std::move(*paths));
  }
  return out;
}

qnl_error::Result<std::vector<std::string>> read_project_paths(const qnl_wire::JsonValue& v) {
  auto paths = qnl_wire::from_json_value<std::vector<std::string>>(v);
  if (!paths) return std::unexpected(qnl_error::Error::from(std::move(paths.error())));
  return std::move(*paths);
}

}  // namespace authenticator
