#include "sorvel-jit/wasm/shares.h"

#include <cstring>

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

}  // namespace sorvel_jit::wasm
