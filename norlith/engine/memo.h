// The engine's table of what each definition matched at each offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "norlith/engine/outcome.h"
#include "norlith/tree.h"

namespace norlith::parse {

/// What one attempt gave. The usual run of a single node is held in place.
struct Remembered {
  std::uint64_t key;  ///< The offset, and above it whatever else the result depends on.
  Outcome outcome = Outcome::miss();
  bool is_single = false;
  tree::Edge edge = {};  ///< The one node, or else one whose children are the run.
};

/// The attempts in the order made, under an open-addressed index. A result that this gives is valid
/// until it next changes.
class Memo {
 public:
  Memo() { reindex(); }

  const Remembered* find(std::uint64_t key) const {
    const std::uint32_t number = index_[place_of(key)];
    return number == vacant ? nullptr : &attempts_[number];
  }

  /// Adds a miss, for the caller to overwrite.
  Remembered& add(std::uint64_t key) {
    if (attempts_.size() * 2 >= index_.size()) reindex();
    index_[place_of(key)] = static_cast<std::uint32_t>(attempts_.size());
    return attempts_.emplace_back(key);
  }

  void forget_before(Offset offset);

 private:
  static constexpr std::uint32_t vacant = ~std::uint32_t{0};

  /// Where the index has the key, or else the vacancy where it belongs.
  std::size_t place_of(std::uint64_t key) const {
    std::size_t place = home_of(key);
    while (index_[place] != vacant && attempts_[index_[place]].key != key) place = next(place);
    return place;
  }

  std::size_t home_of(std::uint64_t key) const {
    constexpr std::uint64_t golden_ratio = 0x9E3779B97F4A7C15;
    return key * golden_ratio >> shift_;
  }

  std::size_t next(std::size_t place) const { return (place + 1) & (index_.size() - 1); }

  void reindex();
  void insert_all();

  std::vector<Remembered> attempts_;
  std::vector<std::uint32_t> index_;
  int shift_ = 0;  ///< Brings a hash down to a place in the index.
};

}  // namespace norlith::parse
