// The home of a field that lives on a GPU, and the count of copies between there and the host.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "sorvel/value/plane.h"

namespace sorvel::value::home {

/// A device's copy of a field's planes. Any thread may call it.
class Device {
 public:
  virtual ~Device() = default;

  /// A fresh host copy: a plane for each leaf, an element for each site.
  virtual Planes read_planes() const = 0;

  /// Which GPU holds the buffers; only the GPU path knows the type behind it.
  virtual const void* device() const = 0;

  virtual std::size_t bytes() const = 0;

  /// The implementation, when it is a `T`.
  template <class T>
  const T* handle() const {
    return dynamic_cast<const T*>(this);
  }
};

namespace copies {

/// The transfers that this thread made, and that all threads made.
inline constinit thread_local std::uint64_t to_host = 0;
inline constinit thread_local std::uint64_t to_device = 0;
inline constinit std::atomic<std::uint64_t> all_to_host = 0;
inline constinit std::atomic<std::uint64_t> all_to_device = 0;

/// A `Device` calls this once in each `read_planes`.
inline void note_to_host() {
  ++to_host;
  ++all_to_host;
}

/// Called once for each upload of a field.
inline void note_to_device() {
  ++to_device;
  ++all_to_device;
}

}  // namespace copies
}  // namespace sorvel::value::home
