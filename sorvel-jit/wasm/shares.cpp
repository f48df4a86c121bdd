#include "sorvel-jit/wasm/shares.h"

#include <cstring>
#include <mutex>

namespace sorvel_jit::wasm {

bool Shares::ready(std::size_t shares, const Block& words) {
  while (copies_.size() + 1 < shares) {
    BlockRef copy = Block::allocate(words.bytes());
    if (!copy) return false;
    copies_.push_back(std::move(copy));
    scratch_.emplace_back();
  }
  for (std::size_t share = 1; share < shares; ++share) {
    std::memcpy(copies_[share - 1]->data(), words.data(), words.bytes());
  }
  return true;
}

Address SharedScratch::allocate(std::size_t index, std::int64_t count, unsigned log2_bytes) {
  std::scoped_lock lock(lock_);
  if (index < made_.size()) return made_[index];
  Address made = scratch_.allocate(count, log2_bytes);
  if (made != 0) made_.push_back(made);
  return made;
}

void SharedScratch::release_all() {
  std::scoped_lock lock(lock_);
  scratch_.release_all();
  made_.clear();
}

BlockRef SharedScratch::take(Address address) {
  std::scoped_lock lock(lock_);
  return scratch_.take(address);
}

}  // namespace sorvel_jit::wasm
