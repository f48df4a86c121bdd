#include "norlith/engine/memo.h"

#include <algorithm>
#include <bit>

namespace norlith::parse {

void Memo::forget_before(Offset offset) {
  std::erase_if(attempts_, [&](const Remembered& attempt) {
    return static_cast<Offset>(attempt.key) < offset;
  });
  reindex();
}

void Memo::reindex() {
  constexpr std::size_t least_size = 1024;
  const std::size_t size = std::bit_ceil(std::max(attempts_.size() * 4, least_size));
  shift_ = 64 - std::countr_zero(size);
  index_.assign(size, vacant);
  attempts_.reserve(size / 2);
  for (std::uint32_t number = 0; const Remembered& attempt : attempts_) {
    index_[place_of(attempt.key)] = number++;
  }
}

}  // namespace norlith::parse
