#include "sorvel/kernel/kinds/selections.h"

#include "sorvel/graph/builtin_id.h"
#include "sorvel/kernel/kinds/pass.h"

namespace sorvel::kernel::kinds {
namespace {

using builtins::BuiltinId;

bool is_field_of(const Graph& graph, NodeId node, bool of_truth) {
  const graph::kind::Kind* kind = graph.kind(node);
  const auto* field = kind ? kind->as<graph::kind::Case::Elem>() : nullptr;
  return field && field->rank == 1 && !kind->optional &&
         field->elem.is(value::ElemKind::Bool) == of_truth;
}

bool folds_alone(const Op& reader) {
  const auto* call = reader.as<Op::Call>();
  if (!call || call->args.size() != 1) return false;
  std::optional<BuiltinId> id = call->builtin();
  return id == BuiltinId::Sum || id == BuiltinId::Mean || id == BuiltinId::Min ||
         id == BuiltinId::Max || id == BuiltinId::Len;
}

}  // namespace

bool selects_by_truth(const Graph& graph, NodeId node) {
  const auto* subscript = graph.as<Op::Subscript>(node);
  if (!subscript || subscript->selectors.size() != 1) return false;
  const auto* index = subscript->selectors.front().as<graph::SelOp::Index>();
  return index && is_field_of(graph, subscript->base, false) &&
         is_field_of(graph, index->node, true);
}

NodeSet reduced_selections(const Graph& graph, std::span<const NodeId> nodes,
                           const NodeSet& answers) {
  NodeSet folded;
  NodeSet read_otherwise = answers;
  for (NodeId reader : nodes) {
    for (NodeId operand : children(graph, reader)) {
      if (!selects_by_truth(graph, operand)) continue;
      (folds_alone(graph.op(reader)) ? folded : read_otherwise).insert(operand);
    }
  }
  std::erase_if(folded, [&](NodeId node) { return read_otherwise.contains(node); });
  return folded;
}

Result<> admit_selection(Pass& pass, const Op::Subscript& op) {
  KernelKind field = TRY(pass.admit(op.base));
  KernelKind mask = TRY(pass.admit(op.selectors.front().as<graph::SelOp::Index>()->node));
  if (!field.has_value() || field.rank != 1 || mask != KernelKind::truth(1)) {
    return outside_slice("a selection of anything but a field of rank 1 by a field of truth");
  }
  return {};
}

}  // namespace sorvel::kernel::kinds
