#include "norlith/engine/memo.h"

#include <algorithm>
#include <bit>

namespace norlith::parse {

/// Vacates only the places in use: the index keeps its size, and clearing it whole would cost more
/// than the few attempts of one item.
void Memo::forget_before(Offset offset) {
  for (const Remembered& attempt : attempts_) {
    for (std::size_t place = home_of(attempt.key); index_[place] != vacant; place = next(place)) {
      index_[place] = vacant;
    }
  }
  std::erase_if(attempts_, [&](const Remembered& attempt) {
    return static_cast<Offset>(attempt.key) < offset;
  });
  insert_all();
}

void Memo::reindex() {
  constexpr std::size_t least_size = 1024;
  const std::size_t size = std::bit_ceil(std::max(attempts_.size() * 4, least_size));
  shift_ = 64 - std::countr_zero(size);
  index_.assign(size, vacant);
  attempts_.reserve(size / 2);
  insert_all();
}

void Memo::insert_all() {
  for (std::uint32_t number = 0; const Remembered& attempt : attempts_) {
    index_[place_of(attempt.key)] = number++;
  }
}

}  // namespace norlith::parse
