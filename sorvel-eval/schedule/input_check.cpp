#include "sorvel-eval/schedule/input_check.h"

#include <algorithm>
#include <unordered_set>

#include "sorvel/graph/chain.h"

namespace sorvel_eval::schedule {
namespace {

using eval::Evaluator;
using eval::Graph;
using eval::NodeId;
using eval::PortRef;
using sorvel::graph::AgentDef;
using sorvel::graph::BinOp;
using sorvel::graph::Op;

/// Long enough that an update which soon settles is never fired in vain.
constexpr std::uint32_t changes_before_trust = 16;

/// Reals compare by their bits.
bool same_scalar(const Value& a, const Value& b) {
  return a.is_str() ? a == b : is_plain(a) && a.is_same(b);
}

bool builds_collection(const Op& op) {
  return op.is<Op::List>() || op.is<Op::CellList>() || op.is<Op::Map>() || op.is<Op::Range>() ||
         op.is<Op::View>() || op.is<Op::Comprehension>();
}

bool tests_for_none(const Graph& graph, const Op& op) {
  const auto* binary = op.as<Op::Binary>();
  return binary && (binary->code == BinOp::Eq || binary->code == BinOp::Ne) &&
         (graph.op(binary->lhs).is<Op::None>() || graph.op(binary->rhs).is<Op::None>());
}

/// The ports that can make an input of `agent` more than a plain scalar; nothing when one may be
/// so whatever they hold.
std::optional<std::vector<PortRef>> shaping_ports(const Graph& graph, const AgentDef& agent) {
  std::vector<NodeId> pending;
  if (agent.guard) pending.push_back(*agent.guard);
  for (const auto& write : agent.writes) pending.push_back(write.node);

  std::vector<PortRef> ports;
  std::unordered_set<NodeId> visited;
  while (!pending.empty()) {
    NodeId node = pending.back();
    pending.pop_back();
    const Op& op = graph.op(node);
    if (!visited.insert(node).second || tests_for_none(graph, op)) continue;
    if (builds_collection(op)) return std::nullopt;
    if (const auto* port = op.as<Op::Port>()) {
      ports.push_back({port->name});
    } else if (const auto* hold = op.as<Op::Hold>()) {
      pending.push_back(hold->operand);
    } else if (const auto* choice = op.as<Op::Conditional>()) {
      // Its value is one of its arms, as a field that the first step sows and the others step.
      pending.push_back(choice->then_branch);
      pending.push_back(choice->else_branch);
    } else if (auto same_site = sorvel::graph::chain::site_reads(graph, node)) {
      auto operands = children(op);
      for (std::size_t i = 0; i < std::min(operands.size(), same_site->size()); ++i) {
        if ((*same_site)[i]) pending.push_back(operands[i]);
      }
    }
  }
  return ports;
}

}  // namespace

bool is_plain(const Value& value) {
  return value.is_number() || value.is_bool() || value.is_str() || value.is_none();
}

InputCheck::InputCheck(const Graph& graph, const AgentDef& agent) {
  auto ports = shaping_ports(graph, agent);
  opaque_ = !ports;
  if (ports) shaping_ports_ = *std::move(ports);
  for (const auto& write : agent.writes) written_ports_.push_back({write.name});
}

InputCheck::Verdict InputCheck::check(const Graph& graph, Evaluator& evaluator,
                                      const AgentDef& agent) {
  if (opaque_) return Verdict::Changed;
  if (own_commit_ == evaluator.generation()) return Verdict::Trusted;
  opaque_ = reads_incomparable(evaluator);
  if (opaque_) return Verdict::Changed;
  if (changes_in_a_row_ == changes_before_trust && ports_hold_last(evaluator)) {
    return Verdict::Trusted;
  }
  return compare(graph, evaluator, agent);
}

bool InputCheck::note_written(const Evaluator& evaluator) {
  bool same = true;
  for (std::size_t i = 0; i < written_ports_.size(); ++i) {
    const Value& written = *evaluator.port(written_ports_[i]);
    same = same && same_scalar(written, last_[i]);
    opaque_ |= !is_plain(written);
    last_[i] = written;
  }
  own_commit_ = evaluator.generation();
  if (opaque_) last_.clear();
  return same;
}

void InputCheck::ran(const Evaluator& evaluator) { note_written(evaluator); }

bool InputCheck::repeated(const Evaluator& evaluator) {
  bool same = note_written(evaluator);
  if (same) {
    own_commit_.reset();
    changes_in_a_row_ = 0;
  }
  return same;
}

void InputCheck::note_held(const Graph& graph, Evaluator& evaluator, const AgentDef& agent) {
  own_commit_.reset();
  compare(graph, evaluator, agent);
  changes_in_a_row_ = 0;
}

bool InputCheck::reads_incomparable(const Evaluator& evaluator) {
  return std::ranges::any_of(shaping_ports_, [&](PortRef& port) {
    const Value* held = evaluator.port(port);
    return held && !is_plain(*held);
  });
}

bool InputCheck::ports_hold_last(const Evaluator& evaluator) {
  bool guarded = last_.size() > written_ports_.size();
  if (guarded && last_.back() != Value::boolean(true)) return false;
  for (std::size_t i = 0; i < written_ports_.size(); ++i) {
    const Value* held = evaluator.port(written_ports_[i]);
    if (!held || !same_scalar(*held, last_[i])) return false;
  }
  return true;
}

InputCheck::Verdict InputCheck::compare(const Graph& graph, Evaluator& evaluator,
                                        const AgentDef& agent) {
  // A failure is left for the batch to meet and report.
  next_.clear();
  eval::EvalResult guard = agent.guard ? evaluator.eval(graph, *agent.guard) : Value();
  if (!guard) return Verdict::Changed;
  for (const auto& write : agent.writes) {
    eval::EvalResult written = evaluator.eval(graph, write.node);
    if (!written) return Verdict::Changed;
    next_.push_back(*std::move(written));
  }
  if (agent.guard) next_.push_back(*std::move(guard));

  bool same = computed_ && std::ranges::equal(next_, last_, same_scalar);
  computed_ = true;
  opaque_ = !std::ranges::all_of(next_, is_plain);
  // An opaque update must not keep a field alive, whose room a kernel could use again.
  if (opaque_) next_.clear();
  std::swap(last_, next_);
  changes_in_a_row_ = same ? 0 : std::min(changes_in_a_row_ + 1, changes_before_trust);
  return same ? Verdict::Unchanged : Verdict::Changed;
}

}  // namespace sorvel_eval::schedule
