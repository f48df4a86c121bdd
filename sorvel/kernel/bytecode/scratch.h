// The scratch planes of a machine, kept from one use to the next.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sorvel/value/plane.h"

namespace sorvel::kernel::bytecode {

class Scratch {
 public:
  /// Room for at least `count` samples, or null when the machine's memory cannot hold them.
  const void* allocate(value::PlaneKind kind, std::int64_t count);

  void release(const void* samples);
  void release_all();

  /// Gives up the plane that begins at `samples`, when it is one of these and has exactly `count`.
  std::optional<value::Plane> take(const void* samples, std::size_t count);

 private:
  struct Buffer {
    value::Plane plane;
    bool in_use;
  };

  const void* grow(value::PlaneKind kind, std::size_t count);

  std::vector<Buffer> buffers_;
};

}  // namespace sorvel::kernel::bytecode
