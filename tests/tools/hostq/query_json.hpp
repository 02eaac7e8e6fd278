#pragma once
// The tool's JSON form of host queries (externally tagged, the names of the diagnostic form):
//   {"Hardware":"Tpm"}, {"Processes":{"ByPid":{"pid":4,"include_modules":false}}},
//   {"Security":{"InstalledServices":{}}}, {"Sql":"select 1"}.
// No part of the program reads queries from JSON; this form is the tool's alone.

#include <string>
#include <string_view>

#include "qnl_posture/answer.hpp"
#include "qnl_wire/error.hpp"

namespace hostq {

qnl_wire::Result<qnl_posture::HostQueryKind> parse_query(std::string_view json);
// {"source":..,"cached":..,"collected_at":..,"data":<the data's evidence JSON, null when absent>}
std::string answer_json(const qnl_posture::HostQueryAnswer& a);

}  // namespace hostq
