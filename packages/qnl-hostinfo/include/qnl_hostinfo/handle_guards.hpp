#pragma once
// Owning guards of the machine's handles: each holds one handle (and the facility that made
// it), is moved and never copied, and releases the handle exactly once, whichever way its owner
// leaves. A failed release is never reported to the owner; some guards leave a DEBUG trace.
//
//   ScManagerHandle manager(services, raw_manager);
//   ServiceHandle service(services, raw_service);   // declared after: released first
//   services.query_service_status(service.get(), &status);

#include <utility>

#include "qnl_platform/machine.hpp"

namespace qnl_hostinfo {

namespace win32 = qnl_platform::win32;

template <class Facility, win32::Status (Facility::*Close)(win32::Handle), void (*OnFailure)(win32::Status)>
class HandleGuard {
 public:
  HandleGuard(Facility& facility, win32::Handle h) : facility_(&facility), handle_(h) {}
  HandleGuard(HandleGuard&& o) noexcept
      : facility_(o.facility_), handle_(std::exchange(o.handle_, win32::Handle{0})) {}
  HandleGuard& operator=(HandleGuard&& o) noexcept {
    if (this != &o) {
      reset();
      facility_ = o.facility_;
      handle_ = std::exchange(o.handle_, win32::Handle{0});
    }
    return *this;
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  ~HandleGuard() { reset(); }

  win32::Handle get() const { return handle_; }
  Facility& facility() const { return *facility_; }

 private:
  void reset() {
    if (handle_ == 0) return;
    win32::Status rc = (facility_->*Close)(std::exchange(handle_, win32::Handle{0}));
    if (rc != 0) OnFailure(rc);
  }

  Facility* facility_;
  win32::Handle handle_;
};

namespace guard_detail {
// DEBUG events under qnl_hostinfo::windows_utils.
void registry_close_failed(win32::Status code);    // "RegCloseKey failed during drop", error_code
void sc_manager_close_failed(win32::Status code);  // "CloseServiceHandle(SCManager) failed during drop", error
void service_close_failed(win32::Status code);     // "CloseServiceHandle(Service) failed during drop", error
void handle_close_failed(win32::Status code);      // "CloseHandle failed during drop", error
}  // namespace guard_detail

// An open registry key (RegCloseKey on release). Made by open_registry_key.
using RegistryKey =
    HandleGuard<qnl_platform::Registry, &qnl_platform::Registry::close_key, &guard_detail::registry_close_failed>;
// The Service Control Manager and one service (CloseServiceHandle on release).
using ScManagerHandle = HandleGuard<qnl_platform::ServiceManager, &qnl_platform::ServiceManager::close_service_handle,
                                    &guard_detail::sc_manager_close_failed>;
using ServiceHandle = HandleGuard<qnl_platform::ServiceManager, &qnl_platform::ServiceManager::close_service_handle,
                                  &guard_detail::service_close_failed>;
// A kernel object handle (CloseHandle on release).
using OwnedHandle =
    HandleGuard<qnl_platform::Processes, &qnl_platform::Processes::close_handle, &guard_detail::handle_close_failed>;

}  // namespace qnl_hostinfo
