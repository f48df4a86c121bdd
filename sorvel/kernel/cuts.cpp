#include "sorvel/kernel/cuts.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "sorvel/graph/builtin_id.h"
#include "sorvel/graph/cone.h"
#include "sorvel/kernel/literals.h"

namespace sorvel::kernel {
namespace {

using builtins::BuiltinId;

template <class... Forms>
bool is_any(const Op& op) {
  return (op.is<Forms>() || ...);
}

/// Whether a value that the host supplies would save the kernel some work: the node is closed, and
/// it is no literal, range or box.
bool worth_supplying(const Graph& graph, NodeId node, const NodeSet& domains) {
  if (graph.is_open(node) || domains.contains(node)) return false;
  if (graph.is<Op::Range>(node) || children(graph, node).empty()) return false;
  const auto* call = graph.as<Op::Call>(node);
  return call ? !literal_argument(graph, *call) : !kinds::fraction_literal(graph, node);
}

/// Decides each node once, on a stack of its own: a flat text can make a cone of any depth.
class Placer {
 public:
  Placer(const Graph& graph, NodeId root, Held& host)
      : graph_(graph), root_(root), host_(host), domains_(domains(graph, root, in_hand())) {}

  std::vector<lower::Cut> cuts() {
    place();
    return decided_.at(root_).placed ? reached_cuts() : std::vector<lower::Cut>();
  }

 private:
  /// The values that the host has already, which no walk of the cone goes beneath.
  NodeSet in_hand() {
    NodeSet visited;
    NodeSet held;
    walk_pre_order(graph_, root_, [&](NodeId node) {
      if (!visited.insert(node).second) return false;
      if (node == root_ || graph_.is_open(node) || !host_.in_hand(node)) return true;
      held.insert(node);
      return false;
    });
    return held;
  }

  struct Decision {
    bool placed;                          ///< The kernel can have its value, one way or the other.
    std::optional<Held::Shape> cut = {};  ///< Otherwise it is computed from its operands.
  };

  /// A node whose operands are being placed.
  struct Frame {
    NodeId node;
    graph::Operands operands;
    std::size_t next = 0;
  };

  bool is_candidate(NodeId node) const {
    return node != root_ && worth_supplying(graph_, node, domains_);
  }

  /// What the kernel would compute `node` from; none when it cannot.
  std::optional<graph::Operands> computed_from(NodeId node) const {
    const Op& op = graph_.op(node);
    if (const auto* call = op.as<Op::Call>()) {
      if (const Op::List* bounds = clamp_bounds(graph_, *call)) {
        graph::Operands operands = {call->args[0]};
        for (NodeId bound : bounds->items) operands.push_back(bound);
        return operands;
      }
      if (!computes_call(*call)) return std::nullopt;
      return literal_argument(graph_, *call) ? graph::Operands() : children(graph_, node);
    }
    bool computable =
        op.is<Op::Range>()
            ? domains_.contains(node)
            : is_any<Op::Int, Op::Real, Op::Bool, Op::Port, Op::Slot, Op::List, Op::Pos, Op::Neg,
                     Op::Not, Op::Binary, Op::Conditional, Op::But, Op::SiteBut, Op::Subscript,
                     Op::Component, Op::Fold, Op::Comprehension, Op::Hold>(op);
    return computable ? std::optional(children(graph_, node)) : std::nullopt;
  }

  void leave_to_host(NodeId node) {
    std::optional<Held::Shape> shape = is_candidate(node) ? host_.materialize(node) : std::nullopt;
    decided_.emplace(node, Decision{shape.has_value(), shape});
  }

  void reach(NodeId node) {
    if (std::optional<Held::Shape> held = is_candidate(node) ? host_.in_hand(node) : std::nullopt) {
      decided_.emplace(node, Decision{true, std::move(held)});
    } else if (std::optional<graph::Operands> operands = computed_from(node)) {
      path_.push_back({node, *std::move(operands)});
    } else {
      leave_to_host(node);
    }
  }

  void place() {
    reach(root_);
    while (!path_.empty()) {
      Frame& frame = path_.back();
      if (frame.next == frame.operands.size()) {
        decided_.emplace(frame.node, Decision{true});
        path_.pop_back();
        continue;
      }
      auto operand = decided_.find(frame.operands[frame.next]);
      if (operand == decided_.end()) {
        reach(frame.operands[frame.next]);
      } else if (operand->second.placed) {
        ++frame.next;
      } else {
        leave_to_host(frame.node);
        path_.pop_back();
      }
    }
  }

  /// A cut beneath a node that was left to the host after all is not among these.
  std::vector<lower::Cut> reached_cuts() const {
    std::vector<lower::Cut> cuts;
    std::vector<NodeId> pending = {root_};
    NodeSet visited;
    while (!pending.empty()) {
      NodeId node = pending.back();
      pending.pop_back();
      if (!visited.insert(node).second) continue;
      if (const std::optional<Held::Shape>& cut = decided_.at(node).cut) {
        cuts.push_back({cut_name(node), cut->fiber, node, cut->rank});
      } else {
        graph::Operands operands = *computed_from(node);
        pending.insert(pending.end(), operands.begin(), operands.end());
      }
    }
    std::ranges::sort(cuts, {}, &lower::Cut::node);
    return cuts;
  }

  const Graph& graph_;
  NodeId root_;
  Held& host_;
  NodeSet domains_;
  std::unordered_map<NodeId, Decision> decided_;
  std::vector<Frame> path_;
};

}  // namespace

std::vector<lower::Cut> cut_cone(const Graph& graph, NodeId root, Held& host) {
  return Placer(graph, root, host).cuts();
}

std::vector<NodeId> steady_fields(const Graph& graph, std::span<const NodeId> roots,
                                  const graph::PortNames& fixed) {
  NodeSet boxes;
  for (NodeId root : roots) boxes.merge(domains(graph, root));
  NodeSet is_root(roots.begin(), roots.end());
  // An arm of a choice by a single truth is computed only at the steps that take it, and there
  // straight into what the step writes; so it is left to the kernel, and only what it reads may be
  // steady.
  NodeSet whole_arms;
  graph::PortMemo ports;
  NodeSet visited;
  std::vector<NodeId> steady;
  for (NodeId root : roots) {
    walk_pre_order(graph, root, [&](NodeId node) {
      if (!visited.insert(node).second) return false;
      const auto* choice = graph.as<Op::Conditional>(node);
      if (choice && !is_field(graph, choice->cond)) {
        whole_arms.insert({choice->then_branch, choice->else_branch});
      }
      bool is_steady =
          !is_root.contains(node) && !whole_arms.contains(node) && is_field(graph, node) &&
          worth_supplying(graph, node, boxes) &&
          std::ranges::all_of(*graph::ports_in_cone(graph, node, ports),
                              [&](const std::string& port) { return fixed.contains(port); });
      if (is_steady) steady.push_back(node);
      return !is_steady;
    });
  }
  std::ranges::sort(steady);
  return steady;
}

std::optional<ChannelCall> channel_call(const Op& op) {
  const auto* call = op.as<Op::Call>();
  if (!call) return std::nullopt;
  bool is_points = call->builtin() == BuiltinId::Points && call->args.size() == 4;
  bool is_mesh = (call->builtin() == BuiltinId::Faces || call->builtin() == BuiltinId::Edges) &&
                 call->args.size() >= 3;
  if (!is_points && !is_mesh) return std::nullopt;
  return ChannelCall{call->args[2], call->args[0], is_points};
}

bool defers_channel(const Op& op, NodeId node) {
  std::optional<ChannelCall> element = channel_call(op);
  return element && element->is_points && element->channel == node &&
         std::ranges::count(op.as<Op::Call>()->args, node) == 1;
}

}  // namespace sorvel::kernel
