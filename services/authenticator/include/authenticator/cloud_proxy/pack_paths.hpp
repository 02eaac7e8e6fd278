#pragma once
// The MCP path lists of a delivered pack's managed agent, read from their raw JSON: the global
// paths by platform name, and the project paths. A value of another shape fails as a whole; the
// pack conversion then gives the agent an empty map (or list).
//
//   auto paths = authenticator::read_global_paths(dto.global_paths);   // {"windows": ["~/.x"]}

#include <map>
#include <string>
#include <vector>

#include "qnl_error/error.hpp"
#include "qnl_wire/value.hpp"

namespace authenticator {

// An object whose members are arrays of texts; a repeated name keeps its last list.
qnl_error::Result<std::map<std::string, std::vector<std::string>>> read_global_paths(const qnl_wire::JsonValue& v);
// An array of texts.
qnl_error::Result<std::vector<std::string>> read_project_paths(const qnl_wire::JsonValue& v);

}  // namespace authenticator
