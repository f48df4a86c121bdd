// The blocks of the shared linear memory that a kernel holds: its port words, its tables, the
// buffers of its written fields and its scratch planes. A plane that it hands out keeps its block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/wasm/memory.h"
#include "sorvel-jit/vocabulary.h"

namespace sorvel_jit::wasm {

using platform::wasm::Address;

/// The linear memory that the blocks lie in, once one has been allocated.
platform::wasm::Memory& memory();

/// A block of the linear memory, given back when the last handle has gone.
class Block {
 public:
  /// Null when it cannot be held.
  static std::shared_ptr<Block> allocate(std::size_t bytes);

  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block();

  Address address() const { return address_; }
  std::byte* data() const { return data_; }
  std::size_t bytes() const { return bytes_; }

 private:
  Block(Address address, std::byte* data, std::size_t bytes)
      : address_(address), data_(data), bytes_(bytes) {}

  Address address_;
  std::byte* data_;
  std::size_t bytes_;
};

using BlockRef = std::shared_ptr<Block>;

/// Whether only its owner holds the block, so that it may be written again.
inline bool is_free(const BlockRef& block) { return block.use_count() == 1; }

/// The first `sites` samples of the block as a plane, which holds the block while it lives.
Plane adopt(value::PlaneKind kind, BlockRef block, std::size_t sites);

/// The scratch planes of one kernel, kept from one run to the next.
class Scratch {
 public:
  /// Room for `count` samples of 1 << `log2_bytes` bytes, or 0 when it cannot be held.
  Address allocate(std::int64_t count, unsigned log2_bytes);

  void release(Address address);
  void release_all();

  /// Takes the block at `address` out of the scratch planes, when it is one in use.
  BlockRef take(Address address);

 private:
  struct Buffer {
    BlockRef block;
    bool in_use;
  };

  std::vector<Buffer> buffers_;
};

}  // namespace sorvel_jit::wasm
