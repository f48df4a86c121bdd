// All that an evaluator keeps between requests. Hosts go through the methods of `Evaluator`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sorvel-eval/eval/evaluator.h"
#include "sorvel-eval/eval/ports.h"
#include "sorvel-eval/spell/spell.h"

namespace sorvel_eval::eval {

class Request;

namespace compute {
struct Callee;
using Operation = EvalResult (*)(Request&, NodeId, const sorvel::graph::Op&);
}  // namespace compute

/// What is remembered of a closed node. The reads outlive a result that was invalidated.
struct Entry {
  std::optional<Memo> memo;
  ReadSet reads;  ///< Of its last computation, through operands at any depth.
};

/// What one request has at hand about a node, so that a body's way through a site neither hashes
/// nor asks the graph. The notes outlive their request only to spare the next one an allocation.
struct Note {
  /// The computation that has `result` as an operand already, and need only look again.
  std::uint64_t ready_in = 0;
  const EvalResult* result = nullptr;  ///< The memo's for a closed node, else `open_result`.
  Count* count = nullptr;              ///< Null unless it is closed and the tally watches it.
  EvalResult open_result{};  ///< When ready, under the frames bound now; else Absent or a number.

  std::uint64_t request = 0;  ///< The mark of the request for which the rest holds.
  const sorvel::graph::Op* op = nullptr;
  compute::Operation operation = nullptr;
  std::optional<SlotNumber> deep_slot{};    ///< Absent for a closed node.
  std::uint64_t checked_by = 0;             ///< The last verification to pass it.
  const compute::Callee* callee = nullptr;  ///< Of a call, once it has been resolved.
  /// Whether the level of `deep_slot` lists it. Once listed, it stays so while the walk lasts.
  bool listed = false;
};

/// The part of the tables that a snapshot copies.
struct Knowledge {
  Generation generation = 0;
  PortTable ports;
  std::vector<Entry> entries;  ///< By node.
  std::vector<NodeId> capped;  ///< Nodes whose result was, when it was stored, an exhausted limit.
  std::shared_ptr<const spell::Provenance> provenance = std::make_shared<spell::Provenance>();

  /// Null for a node without a result, of whatever age.
  const Memo* memo(NodeId node) const;
  const ReadSet& reads(NodeId node) const;

  void remember(NodeId node, Entry entry);
  void invalidate(PortId port);
  void forget_capped();

  /// Gives a port a value, or none, outside any commit; and forgets what read another one there.
  void replace_value(PortId port, std::optional<Value> value);
};

struct Tables : Knowledge {
  Instances instance_reads;
  std::uint64_t computed = 0;
  std::uint64_t seeded_revision = 0;  ///< Of the graph, at the last seeding.

  /// When present, it lists each node as its entry becomes current.
  std::optional<std::vector<NodeId>> journal;

  /// By node, whether its cone reads a `state` local, as far as that has been asked.
  std::vector<std::optional<bool>> cone_state;

  std::vector<Note> notes;      ///< By node.
  std::uint64_t last_mark = 0;  ///< Requests, computations and verifications each take a new one.
  Request* request = nullptr;   ///< The one under way.
};

/// Whether both are the same Int, Bool or `none`, or Reals of the same bits. Larger values are not
/// compared, since that could cost as much as computing their readers again.
inline bool same_scalar(const Value& a, const Value& b) {
  return (a.is_number() || a.is_bool() || a.is_none()) && a.is_same(b);
}

}  // namespace sorvel_eval::eval
