#include "sorvel/graph/elaborate/steady_terms.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>

#include "sorvel/graph/cone.h"

namespace sorvel::graph::elaborate {
namespace {

using builtins::BuiltinId;

/// The functions whose call costs enough, beside a read of one sample, to be worth a plane.
bool is_costly_function(BuiltinId builtin) {
  constexpr BuiltinId costly[] = {BuiltinId::Sin, BuiltinId::Cos, BuiltinId::Atan,
                                  BuiltinId::Exp, BuiltinId::Log, BuiltinId::Sqrt};
  return std::ranges::find(costly, builtin) != std::end(costly);
}

/// The node, which messages then tell of in the words of the node that it stands for.
NodeId with_places_of(Graph& graph, NodeId node, NodeId original) {
  std::vector<At> places;
  for (const At* place : graph.places(original)) places.push_back(*place);
  for (At& place : places) graph.note_at(node, std::move(place));
  return node;
}

/// Moves the steady terms of one comprehension's bodies, each over the box that its body covers.
class Mover {
 public:
  Mover(Graph& graph, const Op::Comprehension& walk) : graph_(graph), walk_(walk) {}

  /// The body with each of its steady terms read from a field over `box`.
  NodeId move(NodeId body, NodeId box) {
    box_ = box;
    return rewrite(body);
  }

 private:
  /// Under an arm of an `if`, whose sites need not all reach a term, only a term that cannot fail
  /// at any site moves.
  enum class Reach : bool { EverySite, SomeSites };

  NodeId rewrite(NodeId node, Reach reach = Reach::EverySite) {
    if (is_steady(node) && calls_a_function(node) && reads_every_axis(node) &&
        (reach == Reach::EverySite || !can_fail(node))) {
      return read_of(node);
    }
    const Op& op = graph_.op(node);
    if (const auto* binary = op.as<Op::Binary>(); binary && arithmetic_op(binary->code)) {
      NodeId lhs = rewrite(binary->lhs, reach);
      NodeId rhs = rewrite(binary->rhs, reach);
      if (lhs == binary->lhs && rhs == binary->rhs) return node;
      return rebuilt(Op::Binary{lhs, rhs, binary->code}, node);
    }
    if (const auto* negated = op.as<Op::Neg>()) {
      NodeId operand = rewrite(negated->operand, reach);
      return operand == negated->operand ? node : rebuilt(Op::Neg{operand}, node);
    }
    if (const auto* choice = op.as<Op::Conditional>()) {
      NodeId then_branch = rewrite(choice->then_branch, Reach::SomeSites);
      NodeId else_branch = rewrite(choice->else_branch, Reach::SomeSites);
      if (then_branch == choice->then_branch && else_branch == choice->else_branch) return node;
      return rebuilt(Op::Conditional{choice->cond, then_branch, else_branch}, node);
    }
    return node;
  }

  /// Whether the term reads nothing but the site's own coordinates and constants.
  bool is_steady(NodeId node) {
    std::span<const SlotNumber> open = graph_.open_slots(node);
    if (open.size() != 1 || open.front() != walk_.base) return false;
    return is_plain(node);
  }

  /// Whether every node of the term is a number, a coordinate of the site, an operator of
  /// arithmetic or a call of a function of numbers, none of which reads a state or a draw.
  bool is_plain(NodeId node) {
    if (auto known = plain_.find(node); known != plain_.end()) return known->second;
    bool plain = is_plain_operation(node);
    plain_.emplace(node, plain);
    return plain;
  }

  bool is_plain_operation(NodeId node) {
    const Op& op = graph_.op(node);
    if (op.is<Op::Int>() || op.is<Op::Real>()) return true;
    if (const auto* slot = op.as<Op::Slot>()) {
      bool of_site = slot->role == SlotRole::Coordinate || slot->role == SlotRole::Binder;
      return of_site && slot->slot == walk_.base;
    }
    if (const auto* binary = op.as<Op::Binary>()) {
      bool plain_operator = binary->code != BinOp::Div && binary->code != BinOp::Pow &&
                            arithmetic_op(binary->code).has_value();
      return plain_operator && is_plain(binary->lhs) && is_plain(binary->rhs);
    }
    if (const auto* negated = op.as<Op::Neg>()) return is_plain(negated->operand);
    if (const auto* call = op.as<Op::Call>()) {
      std::optional<BuiltinId> builtin = call->builtin();
      return builtin && is_costly_function(*builtin) &&
             std::ranges::all_of(call->args, [&](NodeId arg) { return is_plain(arg); });
    }
    return false;
  }

  /// Of a plain term, whether it reads every coordinate of the site. One that reads some of them
  /// alone is left to the kernel, which works it out once a step along those axes alone, where a
  /// field over the whole box would cost a read at each site.
  bool reads_every_axis(NodeId node) const {
    std::vector<bool> read(walk_.binders.front().value_or(1), false);
    mark_axes_read(node, read);
    return std::ranges::all_of(read, [](bool axis_read) { return axis_read; });
  }

  void mark_axes_read(NodeId node, std::vector<bool>& read) const {
    const Op& op = graph_.op(node);
    if (const auto* slot = op.as<Op::Slot>(); slot && slot->position < read.size()) {
      read[slot->position] = true;
    } else if (const auto* binary = op.as<Op::Binary>()) {
      mark_axes_read(binary->lhs, read);
      mark_axes_read(binary->rhs, read);
    } else if (const auto* negated = op.as<Op::Neg>()) {
      mark_axes_read(negated->operand, read);
    } else if (const auto* call = op.as<Op::Call>()) {
      for (NodeId arg : call->args) mark_axes_read(arg, read);
    }
  }

  /// Of a plain term, whether it calls one of the costly functions.
  bool calls_a_function(NodeId node) const {
    const Op& op = graph_.op(node);
    if (op.is<Op::Call>()) return true;
    if (const auto* binary = op.as<Op::Binary>()) {
      return calls_a_function(binary->lhs) || calls_a_function(binary->rhs);
    }
    if (const auto* negated = op.as<Op::Neg>()) return calls_a_function(negated->operand);
    return false;
  }

  /// Of a plain term, whether an operation of Ints in it may overflow. The functions and the
  /// arithmetic of Reals answer at every argument.
  bool can_fail(NodeId node) const {
    const Op& op = graph_.op(node);
    if (const auto* binary = op.as<Op::Binary>()) {
      return (is_int(binary->lhs) && is_int(binary->rhs)) || can_fail(binary->lhs) ||
             can_fail(binary->rhs);
    }
    if (const auto* negated = op.as<Op::Neg>()) return is_int(node) || can_fail(negated->operand);
    if (const auto* call = op.as<Op::Call>()) {
      return std::ranges::any_of(call->args, [&](NodeId arg) { return can_fail(arg); });
    }
    return false;
  }

  /// Of a plain term, whether it is an Int: a coordinate, an Int, or Ints combined.
  bool is_int(NodeId node) const {
    const Op& op = graph_.op(node);
    if (op.is<Op::Int>() || op.is<Op::Slot>()) return true;
    if (const auto* binary = op.as<Op::Binary>()) return is_int(binary->lhs) && is_int(binary->rhs);
    if (const auto* negated = op.as<Op::Neg>()) return is_int(negated->operand);
    return false;
  }

  /// The term's field over the box, read at the site.
  NodeId read_of(NodeId term) {
    Op::Comprehension field = {
        .binders = walk_.binders, .base = walk_.base, .domain = box_, .body = term, .each = false};
    NodeId plane = rebuilt(std::move(field), term);
    std::vector<SelOp> site;
    std::size_t axes = walk_.binders.front().value_or(1);
    SlotRole role = walk_.binders.front() ? SlotRole::Coordinate : SlotRole::Binder;
    for (std::size_t axis = 0; axis < axes; ++axis) {
      site.push_back(SelOp::Index{graph_.intern(Op::Slot{role, walk_.base, axis})});
    }
    return rebuilt(Op::Subscript{plane, std::move(site)}, term);
  }

  NodeId rebuilt(Op op, NodeId original) {
    return with_places_of(graph_, graph_.intern(std::move(op)), original);
  }

  Graph& graph_;
  const Op::Comprehension& walk_;
  NodeId box_;
  /// Each node's answer of `is_plain`, as the terms of a body are weighed from its root down.
  std::unordered_map<NodeId, bool> plain_;
};

/// Only a comprehension of one binder over a box that reads no port, where the read of its field at
/// the binder's value is the read at the site.
bool walks_a_steady_box(const Graph& graph, const Op::Comprehension& walk, PortMemo& ports) {
  if (walk.each || walk.binders.size() != 1) return false;
  // A binder of the whole element is the coordinate only where it walks a range.
  if (!walk.binders.front() && !graph.is<Op::Range>(walk.domain)) return false;
  if (!ports_in_cone(graph, walk.domain, ports)->empty()) return false;
  return std::ranges::all_of(walk.clauses, [&](const Clause& clause) {
    return ports_in_cone(graph, clause.box, ports)->empty();
  });
}

NodeId with_steady_terms(Graph& graph, NodeId written, PortMemo& ports) {
  const auto* found = graph.as<Op::Comprehension>(written);
  if (!found || !walks_a_steady_box(graph, *found, ports)) return written;
  Op::Comprehension walk = *found;
  Mover mover(graph, walk);
  Op::Comprehension moved = walk;
  for (Clause& clause : moved.clauses) clause.body = mover.move(clause.body, clause.box);
  moved.body =
      moved.clauses.empty() ? mover.move(walk.body, walk.domain) : moved.clauses.front().body;
  if (moved == walk) return written;
  return with_places_of(graph, graph.intern(std::move(moved)), written);
}

}  // namespace

void give_steady_terms(Graph& graph, std::vector<AgentDef>& agents) {
  PortMemo ports;
  for (AgentDef& agent : agents) {
    for (NamedNode& write : agent.writes) write.node = with_steady_terms(graph, write.node, ports);
  }
}

}  // namespace sorvel::graph::elaborate
