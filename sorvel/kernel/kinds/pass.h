// The kernel kind pass as the files of this folder alone see it: the walk that kinds each node
// once, on which the rules of each family of operations call back. A rule only accepts or refuses;
// the kind of a node that it accepts is read from the document.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "sorvel/graph/queries.h"
#include "sorvel/kernel/kinds/nodes.h"

namespace sorvel::kernel::kinds {

using graph::BinOp;
using value::Elem;
using value::ElemKind;

class Pass {
 public:
  Pass(std::span<const graph::Symbol> symbols, Kinds& kinds)
      : graph(kinds.graph()), kinds(kinds), symbols_(symbols) {}

  Result<KernelKind> admit(NodeId node);
  /// As `admit`, for a reader that has no sentence of its own for a refusal or for `none`.
  Result<KernelKind> admit_value(NodeId node);
  /// Whether the node's value is a List, although its kernel kind is a field's.
  bool is_list(NodeId node) const;
  /// Whether the document lets the node's value be `none`.
  bool may_be_absent(NodeId node) const;

  const Graph& graph;
  Kinds& kinds;

 private:
  Result<KernelKind> apply_rule(NodeId node);
  Result<> admit_fraction_operands(NodeId node);
  Result<KernelKind> read_kind(NodeId node);
  Result<> admit_port(const Op::Port& op);
  Result<> admit_items(NodeId node, std::span<const NodeId> items);
  Result<KernelKind> admit_join(NodeId node, const Op::Join& op);
  Result<KernelKind> admit_component(NodeId node, const Op::Component& op);
  Result<KernelKind> admit_hold(NodeId node, const Op::Hold& op);
  Result<KernelKind> admit_conditional(NodeId node, const Op::Conditional& op);
  Result<> admit_arms(KernelKind then, KernelKind otherwise);
  Result<> admit_variant(const Op::Variant& op);
  Result<KernelKind> admit_scrutinee(NodeId node);
  Result<> admit_tag(const Op::SumTag& op);
  Result<> admit_payload(const Op::SumPayload& op);

  std::span<const graph::Symbol> symbols_;
  std::size_t depth_ = 0;
};

inline base::Failure refuse_stray_refusal() {
  return outside_slice("a stated refusal outside an `if`");
}

/// Whether a value of `given` can stand for a `wanted` as it is, or as an Int for a Real.
inline bool stands_for(const Elem& given, const Elem& wanted) {
  return given == wanted || (wanted.is(ElemKind::Real) && given.is(ElemKind::Int));
}

}  // namespace sorvel::kernel::kinds
