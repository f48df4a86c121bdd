// Confirms memo entries after a commit, without computing what did not change.

#include "sorvel-eval/eval/instance.h"
#include "sorvel-eval/eval/request.h"

namespace sorvel_eval::eval {
namespace {

/// Whether `op` itself reads a port that a commit after `since` changed.
bool reads_changed_port(const PortTable& ports, const Op& op, Generation since) {
  if (const auto* state = op.as<Op::State>()) {
    return ports.changed_since(instance_prefix(state->serial), since);
  }
  const auto* read = op.as<Op::Port>();
  const Port* port = read ? ports.find(read->name) : nullptr;
  return port && port->stamp > since;
}

}  // namespace

Result<bool, Halt> Request::verify(NodeId node, Check check) {
  Entry& entry = tables.entries[node.index];
  Generation since = entry.memo->verified;
  if (since == tables.generation) return true;
  if (tables.ports.changed_since(entry.reads, since)) {
    const Op& op = graph.op(node);
    if (entry.memo->realized || op.is<Op::Port>() || op.is<Op::State>()) return false;
    base::DepthGuard guard(depth_, base::chain_limit);
    if (guard.exceeded()) return depth_failure(guard);
    if (!TRY(inputs_unchanged(node, since, check))) return false;
  }
  entry.memo->verified = tables.generation;
  made_current(node);
  return true;
}

/// Goes depth first through the operands of `node`, and through those of each operand that has no
/// entry to speak for it.
Result<bool, Halt> Request::inputs_unchanged(NodeId node, Generation since, Check check) {
  std::uint64_t verification = ++tables.last_mark;
  base::SmallVector<NodeId, 8> pending;
  auto add_operands = [&](const Op& op) {
    const auto* call = op.as<Op::Call>();
    std::optional<NodeId> owned = call ? compute::owned_channel(evaluator, *call) : std::nullopt;
    sorvel::graph::Operands operands = sorvel::graph::children(op);
    for (std::size_t i = operands.size(); i-- > 0;) {
      if (operands[i] != owned) pending.push_back(operands[i]);
    }
  };

  // An operand may have kept its value and yet have come to it by other ports.
  base::SmallVector<ReadSet, 4> reads{tables.reads(node)};
  add_operands(graph.op(node));
  while (!pending.empty()) {
    NodeId input = pending.back();
    pending.pop_back();
    Note& note = note_of(input);
    if (std::exchange(note.checked_by, verification) == verification) continue;
    if (tables.memo(input)) {
      if (!TRY(entry_unchanged(input, since, check))) return false;
      reads.push_back(tables.reads(input));
    } else {
      if (reads_changed_port(tables.ports, *note.op, since)) return false;
      add_operands(*note.op);
    }
  }
  tables.entries[node.index].reads = ReadSet::united(reads);
  return true;
}

Result<bool, Halt> Request::entry_unchanged(NodeId node, Generation since, Check check) {
  if (check == Check::Lazy) {
    if (!TRY(verify(node, check))) return false;
  } else {
    if (is_stopped()) return std::unexpected(Halt::stopped());
    EvalResult result = demand(node, note_of(node));
    if (!result && result.error().abandons_request()) return std::unexpected(result.error());
  }
  const Memo& memo = *tables.memo(node);
  return memo.verified == tables.generation && memo.changed <= since;
}

}  // namespace sorvel_eval::eval
