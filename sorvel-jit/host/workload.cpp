#include "sorvel-jit/host/workload.h"

#include <algorithm>

#include "base/checked.h"
#include "sorvel-jit/host/write_boxes.h"
#include "sorvel/kernel/cone.h"

namespace sorvel_jit::host {
namespace {

using base::saturating_add;
using base::saturating_mul;
using sorvel::graph::NodeId;
using sorvel::graph::Op;

/// For a fold that only its guard ends, and for a loop whose bounds move with an outer one.
constexpr std::uint64_t guessed_rounds = 32;

/// An operation that a step computes once costs bytecode about twice what one at a site of a loop
/// does, which shares the setting up of the step and of its loop with the other sites.
constexpr std::uint64_t once_a_step_cost = 2;

/// The samples of a value of the node's kind at one site; one where the kind does not tell.
std::uint64_t planes_of(const Graph& graph, NodeId node) {
  const sorvel::graph::kind::Kind* kind = graph.kind(node);
  const auto* elem = kind ? kind->as<sorvel::graph::kind::Case::Elem>() : nullptr;
  return elem ? std::max<std::uint64_t>(elem->elem.dim(), 1) : 1;
}

/// An operation over vectors works on each of their components, so a node counts as many
/// operations as the widest of it and its operands holds planes.
std::uint64_t operations_of(const Graph& graph, NodeId node) {
  std::uint64_t widest = planes_of(graph, node);
  for (NodeId operand : sorvel::graph::children(graph.op(node))) {
    widest = std::max(widest, planes_of(graph, operand));
  }
  return widest;
}

std::uint64_t sites_of(const Value* value) {
  if (value && value->is_list()) return value->as_list().size();
  return value && value->is_array() ? value->as_array().count() : 0;
}

}  // namespace

/// Counts each node once, in the first loop in which it is met; a closed one is in none.
class Workload::Survey {
 public:
  Survey(const Graph& graph, Workload& workload, std::span<const lower::Cut> cuts)
      : graph_(graph), loops_(workload.loops_), inputs_(workload.inputs_) {
    for (const lower::Cut& cut : cuts) {
      seen_.insert(cut.node);
      inputs_.push_back(cut.node);
    }
  }

  void walk_from(NodeId root) {
    pending_.push_back({root, 0});
    while (!pending_.empty()) {
      auto [node, loop] = pending_.back();
      pending_.pop_back();
      if (seen_.insert(node).second) visit(node, graph_.is_open(node) ? loop : 0);
    }
  }

 private:
  void visit(NodeId node, std::size_t loop) {
    if (graph_.is<Op::Port>(node)) return inputs_.push_back(node);
    std::size_t inner = loop;
    std::optional<NodeId> header;
    if (const auto* comprehension = graph_.as<Op::Comprehension>(node)) {
      header = comprehension->domain;
      inner = open_loop(loop, header);
    } else if (const auto* fold = graph_.as<Op::Fold>(node)) {
      header = fold->driver;
      inner = open_loop(loop, header);
    } else if (!graph_.is<Op::Slot>(node)) {
      (is_field(graph_, node) ? loops_[loop].field_operations : loops_[loop].single_operations) +=
          operations_of(graph_, node);
    }
    for (NodeId operand : sorvel::graph::children(graph_.op(node))) {
      pending_.push_back({operand, operand == header ? loop : inner});
    }
  }

  std::size_t open_loop(std::size_t outer, std::optional<NodeId> header) {
    // Going round costs something, even with a body that is closed.
    Loop loop{.outer = outer, .single_operations = 1};
    std::optional<NodeId> source = header ? box_source(graph_, *header) : header;
    bool is_computed_field = source && is_field(graph_, *source) && !graph_.is<Op::Port>(*source);
    if (!source || (graph_.is_open(*source) && !is_computed_field)) {
      loop.rounds = guessed_rounds;
    } else if (!is_computed_field) {
      loop.header = source;
    }
    loops_.push_back(loop);
    return loops_.size() - 1;
  }

  const Graph& graph_;
  std::vector<Loop>& loops_;
  std::vector<NodeId>& inputs_;
  sorvel::kernel::NodeSet seen_;
  std::vector<std::pair<NodeId, std::size_t>> pending_;
};

Workload::Workload(const Graph& graph, std::span<const NodeId> roots,
                   std::span<const lower::Cut> cuts)
    : loops_{{.rounds = 1}} {
  Survey survey(graph, *this, cuts);
  for (NodeId root : roots) survey.walk_from(root);
}

engine::Work Workload::measure(const Graph& graph, sorvel_eval::eval::Evaluator& evaluator) const {
  auto at_hand = [&](NodeId node) -> const Value* {
    if (const auto* port = graph.as<Op::Port>(node)) return evaluator.port(port->name);
    const auto* result = evaluator.current(node);
    return result && *result ? &**result : nullptr;
  };
  auto sites_walked = [&](NodeId header) -> std::uint64_t {
    const Value* held = at_hand(header);
    auto value = held ? *held : evaluator.eval_operand(graph, header);
    if (!value) return 0;
    Result<IndexSpace> box = read_box(*value);
    return box ? box->count() : sites_of(&*value);
  };

  engine::Work work;
  for (NodeId input : inputs_) work.volume = std::max(work.volume, sites_of(at_hand(input)));
  base::SmallVector<std::uint64_t, 8> rounds;
  for (const Loop& loop : loops_) {
    rounds.push_back(loop.header ? sites_walked(*loop.header) : loop.rounds.value_or(0));
    if (loop.header) work.volume = std::max(work.volume, rounds.back());
  }
  for (std::size_t index = 0; index < loops_.size(); ++index) {
    const Loop& loop = loops_[index];
    if (!loop.header && !loop.rounds) rounds[index] = work.volume;
    rounds[index] = saturating_mul(rounds[index], rounds[loop.outer]);
    std::uint64_t singles = index == 0 ? saturating_mul(loop.single_operations, once_a_step_cost)
                                       : loop.single_operations;
    std::uint64_t round =
        saturating_add(singles, saturating_mul(loop.field_operations, work.volume));
    work.operations = saturating_add(work.operations, saturating_mul(rounds[index], round));
  }
  return work;
}

}  // namespace sorvel_jit::host
