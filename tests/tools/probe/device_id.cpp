// The persistent device identifier from a shell: device-id resolves it with the configuration
// every caller of the system uses and prints the UUID, a space and the origin.

#include <iostream>

#include "probe.hpp"
#include "qnl_device_id/device_id.hpp"
#include "qnl_runtime/runtime.hpp"

namespace probe {

namespace {

qnl_runtime::Task<qnl_error::Result<std::string>> resolve() {
  auto opening = qnl_device_id::open_device_id_storage(qnl_device_id::callers_device_id_config());
  auto storage = co_await std::move(opening);
  if (!storage) co_return qnl_error::fail(to_string(storage.error()));
  auto resolving = qnl_device_id::load_or_create_device_id(*storage);
  auto id = co_await std::move(resolving);
  if (!id) co_return qnl_error::fail(to_string(id.error()));
  co_return qnl_wire::format_uuid(id->device_id) + " " + std::string(to_string(id->origin));
}

qnl_error::Result<void> device_id(const Options& o) {
  if (auto ok = o.only({}); !ok) return ok;
  qnl_runtime::Runtime rt(1);
  auto line = rt.block_on(resolve());
  if (!line) return std::unexpected(std::move(line.error()));
  std::cout << *line << "\n";
  return {};
}

const Registration kDeviceId{"device-id", "", &device_id};

}  // namespace

}  // namespace probe
