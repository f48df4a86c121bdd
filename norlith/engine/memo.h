// The engine's table of what each definition matched at each offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "norlith/tree.h"

namespace norlith::parse {

/// What one attempt gave. The usual run of a single node is held in place.
struct Remembered {
  enum class Form : std::uint8_t { Miss, Single, Several };

  Form form = Form::Miss;
  std::uint32_t end = 0;
  tree::Edge edge = {};  ///< The one node, or one whose children are the several.
};

/// An open-addressed hash table that can be emptied in constant time.
class Memo {
 public:
  using Key = std::uint64_t;

  /// Valid until the next `store`.
  const Remembered* find(Key key) const {
    const Slot& slot = slots_[place_of(key)];
    return slot.generation == generation_ ? &slot.value : nullptr;
  }

  void store(Key key, const Remembered& value) {
    if (++size_ * 2 > slots_.size()) grow();
    slots_[place_of(key)] = {key, generation_, value};
  }

  void clear() {
    ++generation_;
    size_ = 0;
  }

 private:
  struct Slot {
    Key key = 0;
    std::uint32_t generation = 0;
    Remembered value;
  };

  /// The slot that holds the key, or else the free one where it belongs.
  std::size_t place_of(Key key) const {
    constexpr Key golden_ratio = 0x9E3779B97F4A7C15;
    std::size_t place = key * golden_ratio >> (64 - bits_);
    while (slots_[place].generation == generation_ && slots_[place].key != key) {
      place = (place + 1) & ((std::size_t{1} << bits_) - 1);
    }
    return place;
  }

  void grow() {
    std::vector<Slot> old(std::size_t{1} << ++bits_);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.generation == generation_) slots_[place_of(slot.key)] = slot;
    }
  }

  unsigned bits_ = 6;
  std::vector<Slot> slots_{std::size_t{1} << bits_};
  std::size_t size_ = 0;
  std::uint32_t generation_ = 1;
};

}  // namespace norlith::parse
