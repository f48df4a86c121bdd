// The nodes that the rules being matched have pushed so far.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "norlith/tree.h"

namespace norlith::parse {

/// A stack that keeps its size and its room as counts. The engine asks for the size at nearly
/// every step and pushes at most, and working either out from two pointers would cost a division
/// each time.
class NodeStack {
 public:
  std::size_t size() const { return size_; }

  tree::Edge& operator[](std::size_t index) { return nodes_[index]; }
  const tree::Edge& operator[](std::size_t index) const { return nodes_[index]; }
  tree::Edge& back() { return nodes_[size_ - 1]; }

  void push_back(const tree::Edge& node) {
    if (size_ == room_) grow(1);
    nodes_[size_++] = node;
  }

  void append(std::span<const tree::Edge> run) {
    if (size_ + run.size() > room_) grow(run.size());
    std::ranges::copy(run, nodes_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ += run.size();
  }

  /// The nodes from `base` up.
  std::span<tree::Edge> from(std::size_t base) { return {nodes_.data() + base, size_ - base}; }

  /// Drops the nodes from `base` up.
  void cut(std::size_t base) { size_ = base; }

 private:
  /// Kept out of line, so that a push is inlined as a comparison and a store.
  [[gnu::noinline]] void grow(std::size_t more) {
    constexpr std::size_t least = 256;
    nodes_.resize(std::max({least, 2 * room_, size_ + more}));
    room_ = nodes_.size();
  }

  std::vector<tree::Edge> nodes_;
  std::size_t size_ = 0;
  std::size_t room_ = 0;  ///< The size of `nodes_`.
};

}  // namespace norlith::parse
