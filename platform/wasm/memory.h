// The linear memory that every module of the process runs over. It is reserved once and never
// moves, so what one module wrote another can read, and the host can keep, with no copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "base/result.h"

namespace platform::wasm {

/// A position in the linear memory. No block has the address 0.
using Address = std::uint64_t;

/// Safe from any thread, and never destroyed.
class Memory {
 public:
  /// Fails when the address space cannot be reserved.
  static const Result<Memory*>& shared();

  std::byte* base() const { return base_; }

  /// The address of `pointer`, when it points into this memory.
  std::optional<Address> address_of(const void* pointer) const {
    Address offset =
        reinterpret_cast<std::uintptr_t>(pointer) - reinterpret_cast<std::uintptr_t>(base_);
    return offset < reserved_ ? std::optional(offset) : std::nullopt;
  }

  /// A block aligned to a cache line and not zeroed, or none when it cannot be held.
  std::optional<Address> allocate(std::size_t bytes);

  /// Takes back a block, for `allocate` to give out again.
  void release(Address block);

 private:
  Memory(std::byte* base, std::size_t reserved);

  /// The length of a block, which is kept in the cache line before it.
  std::size_t& length_of(Address block);

  std::byte* base_;
  std::size_t reserved_;
  std::mutex mutex_;
  std::map<Address, std::size_t> gaps_;  ///< The free runs by start; no two touch.
  std::size_t bytes_in_use_ = 0;
};

}  // namespace platform::wasm
