// The discipline of every call into libhdf5: one thread at a time, failures as values, and
// identifiers that close themselves.
#pragma once

#include <hdf5.h>

#include <mutex>
#include <utility>

#include "base/result.h"

namespace platform::hdf5 {

/// Hold one around all calls, the closing of handles included. A thread may nest them.
class Turn {
 public:
  Turn();

 private:
  std::lock_guard<std::recursive_mutex> lock_;
};

/// The library's own words for the cause of the call that just failed.
base::Failure last_failure();

/// The result of a call that fails by answering a negative number.
template <class Status>
Result<Status> checked(Status status) {
  if (status < 0) return last_failure();
  return status;
}

class Handle {
 public:
  /// Takes over what an opening call answered.
  static Result<Handle> own(hid_t id) { return Handle(TRY(checked(id))); }

  Handle(Handle&& other) noexcept : id_(std::exchange(other.id_, H5I_INVALID_HID)) {}
  ~Handle() {
    if (id_ >= 0) H5Idec_ref(id_);
  }

  operator hid_t() const { return id_; }

 private:
  explicit Handle(hid_t id) : id_(id) {}

  hid_t id_;
};

}  // namespace platform::hdf5
