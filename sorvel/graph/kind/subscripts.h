// The kind rule of a subscript: of a List, a Map, a single value or a field.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "sorvel/graph/kind/analyze.h"

namespace sorvel::graph::kind {

class Pass;

class SubscriptRules {
 public:
  explicit SubscriptRules(Pass& pass) : pass_(pass) {}

  Kind subscript(NodeId node, const Op::Subscript& op);

 private:
  std::optional<Kind> list_part(const Case::List& list, std::span<const SelOp> selectors);
  Kind list_item(NodeId node, std::span<const Kind> items, NodeId index);
  Kind map_entry(NodeId node, std::span<const Entry> entries, NodeId key);
  std::optional<std::size_t> selected_rank(std::size_t rank, std::span<const SelOp> selectors);
  std::optional<bool> keeps_axis(const SelOp& selector);

  Pass& pass_;
};

}  // namespace sorvel::graph::kind
