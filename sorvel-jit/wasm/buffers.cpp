#include "sorvel-jit/wasm/buffers.h"

#include <algorithm>

namespace sorvel_jit::wasm {

const std::vector<BlockRef>* Buffers::next(std::size_t leaves, std::size_t bytes) {
  auto fits = [&](const BlockRef& block) { return is_free(block) && block->bytes() >= bytes; };
  for (std::vector<BlockRef>& set : sets_) {
    if (std::ranges::all_of(set, fits)) return current_ = &set;
  }
  std::vector<BlockRef> fresh;
  for (std::size_t leaf = 0; leaf < leaves; ++leaf) {
    fresh.push_back(Block::allocate(bytes));
    if (!fresh.back()) return nullptr;
  }
  // A set that is free but too small is replaced, so that a field that grows holds two sets.
  auto small = std::ranges::find_if(
      sets_, [](const std::vector<BlockRef>& set) { return std::ranges::all_of(set, is_free); });
  if (small != sets_.end()) {
    *small = std::move(fresh);
    return current_ = &*small;
  }
  return current_ = &sets_.emplace_back(std::move(fresh));
}

const std::vector<BlockRef>* Buffers::holding(std::span<const Address> planes) {
  for (std::vector<BlockRef>& set : sets_) {
    if (std::ranges::equal(set, planes, {},
                           [](const BlockRef& block) { return block->address(); })) {
      return current_ = &set;
    }
  }
  return nullptr;
}

BlockRef* Buffers::earlier(Address address) {
  for (std::vector<BlockRef>& set : sets_) {
    if (&set == current_) continue;
    auto found =
        std::ranges::find(set, address, [](const BlockRef& block) { return block->address(); });
    if (found != set.end()) return &*found;
  }
  return nullptr;
}

}  // namespace sorvel_jit::wasm
