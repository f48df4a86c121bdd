#include "sorvel-jit/wasm/blocks.h"

#include <algorithm>

namespace sorvel_jit::wasm {

platform::wasm::Memory& memory() { return *platform::wasm::Memory::shared().value(); }

std::shared_ptr<Block> Block::allocate(std::size_t bytes) {
  const Result<platform::wasm::Memory*>& shared = platform::wasm::Memory::shared();
  if (!shared) return nullptr;
  // A block of no bytes still has an address of its own, which a plane of no sites points at.
  bytes = std::max<std::size_t>(bytes, sizeof(std::uint64_t));
  std::optional<Address> address = (*shared)->allocate(bytes);
  if (!address) return nullptr;
  return std::shared_ptr<Block>(new Block(*address, (*shared)->base() + *address, bytes));
}

Block::~Block() { memory().release(address_); }

Plane adopt(value::PlaneKind kind, BlockRef block, std::size_t sites) {
  const std::byte* samples = block->data();
  return Plane::adopt(kind, samples, sites, [held = std::move(block)]() mutable { held.reset(); });
}

Address Scratch::allocate(std::int64_t count, unsigned log2_bytes) {
  if (count < 0 || static_cast<std::uint64_t>(count) > (SIZE_MAX >> log2_bytes)) return 0;
  std::size_t bytes = static_cast<std::size_t>(count) << log2_bytes;
  // The smallest free buffer that fits, so that large ones stay for large planes.
  Buffer* best = nullptr;
  Buffer* largest = nullptr;
  for (Buffer& buffer : buffers_) {
    if (buffer.in_use) continue;
    if (!largest || buffer.block->bytes() > largest->block->bytes()) largest = &buffer;
    if (buffer.block->bytes() < bytes) continue;
    if (!best || buffer.block->bytes() < best->block->bytes()) best = &buffer;
  }
  if (!best) {
    // A plane that outgrows every free buffer, as one whose sites grow from one pass of a loop to
    // the next does, takes the place of the largest at twice its size or more, so that the loop
    // allocates a few times and keeps a few buffers, not one for each size.
    std::size_t grown = largest ? std::max(bytes, 2 * largest->block->bytes()) : bytes;
    BlockRef block = Block::allocate(grown);
    if (!block && grown > bytes) block = Block::allocate(bytes);
    if (!block) return 0;
    if (largest) {
      largest->block = std::move(block);
      best = largest;
    } else {
      best = &buffers_.emplace_back(Buffer{std::move(block), false});
    }
  }
  best->in_use = true;
  return best->block->address();
}

void Scratch::release(Address address) {
  auto found = std::ranges::find_if(
      buffers_, [&](const Buffer& buffer) { return buffer.block->address() == address; });
  if (found != buffers_.end()) found->in_use = false;
}

void Scratch::release_all() {
  for (Buffer& buffer : buffers_) buffer.in_use = false;
}

BlockRef Scratch::take(Address address) {
  auto found = std::ranges::find_if(buffers_, [&](const Buffer& buffer) {
    return buffer.in_use && buffer.block->address() == address;
  });
  if (found == buffers_.end()) return nullptr;
  BlockRef block = std::move(found->block);
  buffers_.erase(found);
  return block;
}

}  // namespace sorvel_jit::wasm
