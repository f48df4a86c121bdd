#include "norlith/tree.h"

#include <algorithm>

namespace norlith::tree {

std::optional<Node> Node::child(std::string_view field) const {
  for (Node node : children()) {
    if (node.field() == field) return node;
  }
  return std::nullopt;
}

std::size_t line_of(std::string_view text, std::size_t offset) {
  return 1 + static_cast<std::size_t>(std::ranges::count(text.substr(0, offset), '\n'));
}

LineTable::LineTable(std::string_view text) : starts_{0} {
  for (std::size_t at = text.find('\n'); at != text.npos; at = text.find('\n', at + 1)) {
    starts_.push_back(at + 1);
  }
}

std::size_t LineTable::line_of(std::size_t offset) const {
  return static_cast<std::size_t>(std::ranges::upper_bound(starts_, offset) - starts_.begin());
}

}  // namespace norlith::tree
