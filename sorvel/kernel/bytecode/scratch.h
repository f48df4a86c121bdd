// The scratch planes of a machine, kept from one use to the next.
#pragma once

#include <cstdint>
#include <mutex>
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

/// The scratch planes that every share of a run writes a part of, as those of an answer: the n-th
/// that a share asks for is the n-th that each other share asks for, and the first to ask makes it.
/// Safe from any thread.
class SharedScratch {
 public:
  const void* allocate(std::size_t index, value::PlaneKind kind, std::int64_t count);
  /// Before a run.
  void release_all();
  std::optional<value::Plane> take(const void* samples, std::size_t count);

 private:
  std::mutex mutex_;
  Scratch scratch_;
  std::vector<const void*> made_;
};

}  // namespace sorvel::kernel::bytecode
