// The scratch planes of a machine, kept from one use to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "sorvel/value/plane.h"

namespace sorvel::kernel::bytecode {

/// Each operation costs the logarithm of the buffers held, so that a unit that holds many at once
/// runs in time linear in how many it asks for.
class Scratch {
 public:
  /// Room for at least `count` samples, or null when the machine's memory cannot hold them.
  const void* allocate(value::PlaneKind kind, std::int64_t count);

  void release(const void* samples);
  void release_all();

  /// Gives up the plane that begins at `samples`, when it is one of these and has exactly `count`.
  std::optional<value::Plane> take(const void* samples, std::size_t count);

 private:
  /// The idle buffers by kind and size, tightest first: what `allocate` looks for.
  using Idle = std::multimap<std::pair<value::PlaneKind, std::size_t>, const void*>;

  struct Buffer {
    value::Plane plane;
    /// Its entry in `idle_` while idle; while in use, the entry taken out of it, so that a warm
    /// run moves entries in and out without allocating.
    std::variant<Idle::iterator, Idle::node_type> entry;
  };

  const void* grow(value::PlaneKind kind, std::size_t count);
  void make_idle(Buffer& buffer);
  /// Forgets a buffer, whose samples go with its plane.
  void drop(std::unordered_map<const void*, Buffer>::iterator buffer);

  std::unordered_map<const void*, Buffer> buffers_;  ///< By the address of their first sample.
  Idle idle_;
  std::size_t held_bytes_ = 0;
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
