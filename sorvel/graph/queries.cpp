#include "sorvel/graph/queries.h"

#include <algorithm>
#include <unordered_map>

#include "base/checked.h"
#include "base/depth.h"
#include "base/text.h"

namespace sorvel::graph {
namespace {

/// Folds constants, visiting a shared node once.
class ConstantFolder {
 public:
  explicit ConstantFolder(const Graph& graph) : graph_(graph) {}

  std::optional<std::int64_t> fold(NodeId node) {
    const Op& op = graph_.op(node);
    if (const auto* literal = op.as<Op::Int>()) return literal->value;
    if (auto known = folded_.find(node); known != folded_.end()) return known->second;
    base::DepthGuard guard(depth_, base::chain_limit);
    if (guard.exceeded()) return std::nullopt;
    std::optional<std::int64_t> constant = fold_operator(op);
    if (constant) folded_.emplace(node, *constant);
    return constant;
  }

 private:
  std::optional<std::int64_t> fold_operator(const Op& op) {
    if (const auto* plus = op.as<Op::Pos>()) return fold(plus->operand);
    if (const auto* minus = op.as<Op::Neg>()) {
      std::optional<std::int64_t> operand = fold(minus->operand);
      return operand ? base::checked_sub(std::int64_t{0}, *operand) : std::nullopt;
    }
    const auto* binary = op.as<Op::Binary>();
    if (!binary || binary->code > BinOp::Mul) return std::nullopt;
    std::optional<std::int64_t> lhs = fold(binary->lhs);
    std::optional<std::int64_t> rhs = lhs ? fold(binary->rhs) : std::nullopt;
    if (!rhs) return std::nullopt;
    if (binary->code == BinOp::Add) return base::checked_add(*lhs, *rhs);
    if (binary->code == BinOp::Sub) return base::checked_sub(*lhs, *rhs);
    return base::checked_mul(*lhs, *rhs);
  }

  const Graph& graph_;
  std::unordered_map<NodeId, std::int64_t> folded_;  ///< A failure ends the whole walk.
  std::size_t depth_ = 0;
};

}  // namespace

std::vector<NodeId> list_items(const Graph& graph, NodeId node) {
  if (const auto* list = graph.as<Op::List>(node)) return list->items;
  return {node};
}

std::vector<NodeId> payload_items(const Graph& graph, NodeId node) {
  const auto* list = graph.as<Op::List>(node);
  if (!list) return {node};
  std::vector<NodeId> items;
  for (NodeId item : list->items) {
    if (const std::vector<NodeId>* inner = literal_items(graph.op(item))) {
      items.insert(items.end(), inner->begin(), inner->end());
    } else {
      items.push_back(item);
    }
  }
  return items;
}

bool each_walks_items(const Graph& graph, bool each, NodeId domain) {
  const auto* list = graph.as<Op::List>(domain);
  return each && list &&
         std::ranges::none_of(list->items, [&](NodeId item) { return graph.is<Op::Range>(item); });
}

std::optional<SelOp::Slice> selected_span(const Graph& graph, std::span<const SelOp> selectors) {
  if (selectors.size() != 1) return std::nullopt;
  if (const auto* slice = selectors[0].as<SelOp::Slice>()) return *slice;
  const auto* index = selectors[0].as<SelOp::Index>();
  const auto* range = index ? graph.as<Op::Range>(index->node) : nullptr;
  if (!range) return std::nullopt;
  return SelOp::Slice{range->lo, range->hi, range->inclusive};
}

std::optional<std::int64_t> const_int(const Graph& graph, NodeId node) {
  return ConstantFolder(graph).fold(node);
}

std::optional<ConstSpace> const_space(const Graph& graph, NodeId node) {
  ConstantFolder folder(graph);
  ConstSpace space;
  for (NodeId axis : list_items(graph, node)) {
    const auto* range = graph.as<Op::Range>(axis);
    std::optional<std::int64_t> start = range ? folder.fold(range->lo) : 0;
    std::optional<std::int64_t> end = folder.fold(range ? range->hi : axis);
    if (end && range && range->inclusive) end = base::checked_add(*end, 1);
    if (!start || !end) return std::nullopt;
    std::optional<std::int64_t> extent = *end > *start ? base::checked_sub(*end, *start) : 0;
    if (!extent) return std::nullopt;
    space.starts.push_back(*start);
    space.extents.push_back(*extent);
  }
  return space;
}

std::vector<std::string_view> head_components(std::string_view head) {
  return base::split(head.substr(1, head.size() - 2), ", ");
}

}  // namespace sorvel::graph
