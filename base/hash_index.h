// Finds the records of a table by their hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace base {

/// Holds only ids, in one flat array: a search touches a line or two of memory and an insertion
/// allocates nothing, so that a large table costs little more for each record than a small one.
template <class Id>
class HashIndex {
 public:
  /// The id that was added under `hash` and that `is_wanted`.
  template <class Predicate>
  std::optional<Id> find(std::size_t hash, Predicate is_wanted) const {
    const std::uint32_t key = key_of(hash);
    for (std::size_t at = home(key); cells_[at].key != vacant; at = next(at)) {
      if (cells_[at].key == key && is_wanted(cells_[at].id)) return cells_[at].id;
    }
    return std::nullopt;
  }

  void add(std::size_t hash, Id id) {
    if (2 * ++count_ > cells_.size()) {
      for (Cell cell : std::exchange(cells_, std::vector<Cell>(2 * cells_.size()))) {
        if (cell.key != vacant) place(cell);
      }
    }
    place({key_of(hash), id});
  }

  /// Takes out the id that was added under `hash`, and leaves every other findable.
  void remove(std::size_t hash, Id id) {
    const std::uint32_t key = key_of(hash);
    std::size_t at = home(key);
    while (cells_[at].key != key || cells_[at].id != id) at = next(at);
    --count_;
    // Moves back each later cell of the run that its home no longer reaches past the gap.
    for (std::size_t later = next(at); cells_[later].key != vacant; later = next(later)) {
      std::size_t distance_to_later = (later - home(cells_[later].key)) & (cells_.size() - 1);
      std::size_t distance_to_gap = (later - at) & (cells_.size() - 1);
      if (distance_to_later < distance_to_gap) continue;
      cells_[at] = cells_[later];
      at = later;
    }
    cells_[at] = Cell{};
  }

 private:
  static constexpr std::uint32_t vacant = 0;

  struct Cell {
    std::uint32_t key = vacant;
    Id id;
  };

  /// Well mixed in its high bits, and never `vacant`.
  static std::uint32_t key_of(std::size_t hash) { return (hash * 0x9e3779b97f4a7c15ULL) >> 32 | 1; }
  std::size_t home(std::uint32_t key) const { return key * cells_.size() >> 32; }
  std::size_t next(std::size_t at) const { return (at + 1) & (cells_.size() - 1); }

  void place(Cell cell) {
    std::size_t at = home(cell.key);
    while (cells_[at].key != vacant) at = next(at);
    cells_[at] = cell;
  }

  std::vector<Cell> cells_ = std::vector<Cell>(16);  ///< A power of two, at most half full.
  std::size_t count_ = 0;
};

}  // namespace base
