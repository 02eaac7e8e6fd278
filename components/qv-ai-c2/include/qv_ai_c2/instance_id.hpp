#pragma once
// The name of one agent instance on the channel: a random (version-4) UUID, shown and sent as its
// 36 lower-case characters ("TARNU_INSTANCE_ID", the "x-tarnu-instance-id" header).
//
//   auto id = qv_ai_c2::new_uuid_id();
//   setenv("TARNU_INSTANCE_ID", qv_ai_c2::to_string(id).c_str(), 1);

#include <string>

#include "qnl_wire/codecs.hpp"

namespace qv_ai_c2 {

struct InstanceId {
  qnl_wire::Uuid uuid;
  friend auto operator<=>(const InstanceId&, const InstanceId&) = default;
};

// A fresh identifier from the operating system's random source.
InstanceId new_uuid_id();
// "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx".
std::string to_string(const InstanceId& id);

}  // namespace qv_ai_c2
