// The kind rules of folds and comprehensions, which give their slots kinds and then kind their
// bodies under that frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sorvel/graph/kind/analyze.h"

namespace sorvel::graph::kind {

class Pass;

/// What a header meets when it walks a node.
struct Walk {
  enum Over : std::uint8_t {
    Nothing,   ///< The node cannot be walked, or its kind does not say how.
    Sites,     ///< The sites of a box.
    Elements,  ///< The elements of a field.
    Items,     ///< The items of a List.
  };

  Over over = Nothing;
  Kind element = {};                               ///< What a plain binder takes.
  std::optional<std::size_t> rank = std::nullopt;  ///< Of the box or the field.
};

/// A read of the slot that a binder binds.
struct SlotRead {
  NodeId node;
  Kind kind;
};

class BinderRules {
 public:
  explicit BinderRules(Pass& pass) : pass_(pass) {}

  Walk walked_as(NodeId node, bool as_items);
  Kind comprehension(NodeId node, const Op::Comprehension& op);
  Kind fold(NodeId node, const Op::Fold& op);

 private:
  std::vector<Walk> header_walks(const Op::Comprehension& op);
  Kind driver_element(NodeId driver);
  std::vector<Kind> kinds_under(Frame frame, std::span<const SlotRead> reads,
                                std::span<const NodeId> bodies);

  Pass& pass_;
};

}  // namespace sorvel::graph::kind
