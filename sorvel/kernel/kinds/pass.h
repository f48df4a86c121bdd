// The rules of the kernel kind pass, shared by the files of this folder alone. A rule only accepts
// or refuses; the kind of a node that it accepts is read from the document.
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

  // nodes.cpp
  Result<KernelKind> admit(NodeId node);
  /// As `admit`, for a reader that has no sentence of its own for a refusal or for `none`.
  Result<KernelKind> admit_value(NodeId node);
  /// Whether the node's value is a List, although its kernel kind is a field's.
  bool is_list(NodeId node) const;
  /// Whether the document lets the node's value be `none`.
  bool may_be_absent(NodeId node) const;

  // binders.cpp
  /// Whether `node` reads the Site that a `for` binds over a rank-1 box that is no range.
  bool is_axis_site(NodeId node) const;
  /// As `admit`, for the few readers that take such a site.
  Result<KernelKind> admit_or_axis_site(NodeId node);

  // subscripts.cpp
  /// Answers the rank of the box.
  Result<std::size_t> admit_box(NodeId node);
  /// Requires a single Int. `sentence` words the refusal of anything but a number from its kind.
  Result<> admit_int(NodeId node, base::FunctionRef<base::Failure(const std::string&)> sentence);

  const Graph& graph;
  Kinds& kinds;

 private:
  // nodes.cpp
  Result<KernelKind> apply_rule(NodeId node);
  Result<> admit_fraction_operands(NodeId node);
  Result<KernelKind> read_kind(NodeId node);
  Result<> admit_port(const Op::Port& op);
  Result<> admit_items(NodeId node, std::span<const NodeId> items);
  Result<> admit_component(const Op::Component& op);
  Result<KernelKind> admit_hold(NodeId node, const Op::Hold& op);
  Result<KernelKind> admit_conditional(NodeId node, const Op::Conditional& op);
  Result<> admit_arms(KernelKind then, KernelKind otherwise);
  Result<> admit_variant(const Op::Variant& op);
  Result<KernelKind> admit_scrutinee(NodeId node);
  Result<> admit_tag(const Op::SumTag& op);
  Result<> admit_payload(const Op::SumPayload& op);

  // operators.cpp
  Result<> admit_pos(const Op::Pos& op);
  Result<> admit_neg(const Op::Neg& op);
  Result<> admit_not(const Op::Not& op);
  Result<KernelKind> admit_binary(NodeId node, const Op::Binary& op);

  // binders.cpp
  Result<> admit_slot(const Op::Slot& op);
  Result<> admit_fold(NodeId node, const Op::Fold& op);
  Result<> admit_driver(std::string_view name, NodeId driver);
  Result<> admit_comprehension(NodeId node, const Op::Comprehension& op);
  Result<> admit_field_header(const Op::Comprehension& op, std::size_t rank);
  Result<> admit_box_header(const Op::Comprehension& op);

  // subscripts.cpp
  Result<> admit_subscript(const Op::Subscript& op);
  Result<> admit_lone_index(NodeId base, std::size_t rank, NodeId index);
  Result<> admit_but(const Op::But& op);
  Result<> admit_site_but(const Op::SiteBut& op);

  std::span<const graph::Symbol> symbols_;
  std::size_t depth_ = 0;
};

/// calls.cpp
Result<> admit_call(Pass& pass, const Op::Call& op);

/// constructors.cpp: of a call whose name is a product head or a declared fiber.
Result<> admit_constructor(Pass& pass, const Op::Call& op);

// operators.cpp

base::Failure refuse_rational();

/// The rank at which `name` combines two operands: a single value suits a field of any rank.
Result<std::size_t> zips(std::string_view name, std::size_t a, std::size_t b);

/// Refuses a matrix with a side outside 2 to 4.
Result<> mat_widths(std::string_view name, const Elem& matrix);

inline base::Failure refuse_stray_refusal() {
  return outside_slice("a stated refusal outside an `if`");
}

/// Whether a value of `given` can stand for a `wanted` as it is, or as an Int for a Real.
inline bool stands_for(const Elem& given, const Elem& wanted) {
  return given == wanted || (wanted.is(ElemKind::Real) && given.is(ElemKind::Int));
}

}  // namespace sorvel::kernel::kinds
