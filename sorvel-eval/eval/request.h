// One request to an evaluator, from the node that a host asks for down to its last operand. This is
// what the operations see of the evaluator.
//
// A closed node has one value for the whole document: it is memoised, tallied and offered to the
// realizer. An open node has a value for each binding of its slots, and keeps it only while they
// stay bound. An operand may bind the same slots again, so an operation holds no reference to a
// frame, a result or a port across `child`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "base/depth.h"
#include "base/small_vector.h"
#include "sorvel-eval/eval/compute/call.h"
#include "sorvel-eval/eval/tables.h"

namespace sorvel_eval::eval {

using sorvel::graph::Op;
using BoundFrames = std::span<const std::pair<SlotNumber, value::SlotFrame>>;

/// A refusal that is already placed, and so is not worded with the formula of `node`.
[[gnu::cold]] std::unexpected<Halt> refuse_at(NodeId node, std::string message);

class Request {
 public:
  static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

  /// Until it ends, it also serves whatever the realizer asks of `evaluator`.
  Request(Evaluator& evaluator, const Graph& graph);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  const Graph& graph;
  Evaluator& evaluator;
  Tables& tables;

  // For the evaluator.

  EvalResult eval(NodeId node, std::size_t budget);
  EvalResult eval_operand(NodeId node);
  EvalResult eval_write(NodeId node, BoundFrames bound, const Value* gesture,
                        const PortValues* overlay);

  /// Whether the memo entry of `node` still holds; if so it is current afterwards. An eager check
  /// computes stale operands to see whether they changed, and a lazy one supposes that they did.
  enum class Check : std::uint8_t { Lazy, Eager };
  Result<bool, Halt> verify(NodeId node, Check check);

  // For the operations.

  /// The value of an operand, whose reads become those of the computation under way.
  [[gnu::always_inline]] EvalResult child(NodeId node) { return lend(node); }

  /// As `child`, but the result is good only until the next operand is asked for. An open operand
  /// that this request has noted is computed inline, since a body computes one at every site.
  [[gnu::always_inline]] const EvalResult& lend(NodeId node) {
    Note& note = notes_[node.index];
    if (note.ready_in == computation_) {
      if (note.count) ++note.count->calls;
      return *note.result;
    }
    if (note.request == mark_ && note.deep_slot && !is_stopped()) return open(node, note);
    return obtain(node);
  }

  /// The note of `node` when `lend` would give its result without computing anything, else null.
  const Note* ready_note(NodeId node) const {
    const Note& note = notes_[node.index];
    return note.ready_in == computation_ ? &note : nullptr;
  }

  /// Whether `lend` would give the node's result, or its refusal, without computing anything.
  bool is_at_hand(NodeId node) const { return ready_note(node) || evaluator.current(node); }

  /// Whether what `lend` gave for `node` lies in the memo, and so stays for the whole request.
  bool is_settled(NodeId node) const {
    const Note& note = notes_[node.index];
    return note.ready_in == computation_ && !note.deep_slot;
  }

  /// The refusal that computing `node` would give for `message`, placed and worded as `node`'s own,
  /// for an operation that does the work of a node beneath it without computing that node.
  [[gnu::cold]] std::unexpected<Halt> refuse_as(NodeId node, std::string message);

  /// The values of `nodes` from left to right, up to the first that has none.
  using Operands = base::SmallVector<Value, 4>;
  Result<Operands, Halt> gather(std::span<const NodeId> nodes);

  /// The value that `node` has at this moment, or null. Nothing is computed.
  const Value* at_hand(NodeId node);

  bool is_stopped() const { return stop_.load(std::memory_order_relaxed); }

  /// Takes `count` visits from the budget, or none when fewer are left. When that is spent, the
  /// answer is `step_ceiling_failure`.
  [[nodiscard]] bool take_visit(std::size_t count = 1) {
    if (budget_ < count) [[unlikely]]
      return false;
    budget_ -= count;
    return true;
  }
  [[gnu::cold]] std::unexpected<Halt> step_ceiling_failure() const;

  /// Records a read of the port, whether or not it has a value.
  PortId read_port(std::string_view name);
  const PortValues* overlay() const { return overlay_; }

  /// Null when no header binds the slot.
  const value::SlotFrame* frame(SlotNumber slot) const {
    if (slot < levels_.size()) return levels_[slot].frame;
    return slot == sorvel::graph::gesture_slot ? gesture_.frame : nullptr;
  }

  const compute::Callee& callee(NodeId node, const Op::Call& call);

  /// Binds a slot to a frame that the caller owns, and puts the outer one back at its end.
  class Binding {
   public:
    Binding(Request& request, SlotNumber slot, const value::SlotFrame& frame);
    ~Binding();
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

    /// Call it whenever the frame has changed.
    void moved_on() { request_.clear_open_from(slot_, Lists::Keep); }

   private:
    Request& request_;
    SlotNumber slot_;
    const value::SlotFrame* outer_;
  };

 private:
  struct Level {
    const value::SlotFrame* frame = nullptr;
    /// The open nodes whose deepest slot this is, once each, in the order they were first computed.
    std::vector<Note*> results;
  };

  Note& note_of(NodeId node) {
    Note& note = notes_[node.index];
    if (note.request != mark_) [[unlikely]]
      take_note(node);
    return note;
  }
  void take_note(NodeId node);

  Level& level(SlotNumber slot);

  /// Forgets the open results of `slot` and every deeper one. A frame that moves on keeps the
  /// lists, since the next frame mostly computes the same nodes again; a binding that begins or
  /// ends drops them, so that they never hold the nodes of a finished walk.
  enum class Lists : bool { Keep, Drop };
  void clear_open_from(SlotNumber slot, Lists lists);

  const EvalResult& obtain(NodeId node);
  [[gnu::noinline]] const EvalResult& obtain_closed(NodeId node, Note& note);
  [[gnu::cold]] const EvalResult& unkept(EvalResult result);

  /// Computes an open node, and keeps the result under the frames that are bound now.
  [[gnu::always_inline]] const EvalResult& open(NodeId node, Note& note) {
    if (!take_visit()) [[unlikely]]
      return unkept(step_ceiling_failure());
    // Built in place, over an Absent or a number: moving a result that was just written stalls the
    // processor.
    note.result = new (&note.open_result) EvalResult(compute(node, note));
    note.ready_in = computation_;
    if (!note.listed) [[unlikely]]
      list(note);
    return *note.result;
  }
  [[gnu::noinline]] void list(Note& note);
  EvalResult demand(NodeId node, Note& note);
  /// As `demand`, for a node that no other computation is under way to ask for.
  EvalResult demand_from_top(NodeId node, Note& note);
  /// Computes the closed nodes under `root` that are not current, each after its operands, with no
  /// recursion deeper than one node's own expression. Their failures stay in the memo.
  void settle_from_leaves(NodeId root);
  EvalResult refresh(NodeId node);
  EvalResult recompute(NodeId node);
  std::optional<Value> realize(NodeId node);
  [[gnu::always_inline]] EvalResult compute(NodeId node, const Note& note) {
    base::DepthGuard guard(depth_, base::chain_limit);
    EvalResult result =
        guard.exceeded() ? depth_failure(guard) : note.operation(*this, node, *note.op);
    if (!result) [[unlikely]]
      locate(node, result.error());
    return result;
  }
  [[gnu::cold]] void locate(NodeId node, Halt& halt);
  void made_current(NodeId node);

  Result<bool, Halt> inputs_unchanged(NodeId node, Generation since, Check check);
  Result<bool, Halt> entry_unchanged(NodeId node, Generation since, Check check);
  [[gnu::cold]] static std::unexpected<Halt> depth_failure(const base::DepthGuard& guard);

  const std::atomic<bool>& stop_;
  std::uint64_t mark_;
  Note* notes_;
  std::size_t budget_ = unbounded;
  std::size_t depth_ = 0;
  bool realizing_ = false;  ///< The realizer is at work, and has not returned.
  bool offers_nodes_ = true;
  bool went_too_deep_ = false;
  const PortValues* overlay_ = nullptr;

  std::vector<Level> levels_;  ///< By slot.
  Level gesture_;

  /// The reads of the closed computations under way, outermost first; and the innermost's mark.
  base::SmallVector<ReadSet, 16> reads_;
  std::uint64_t computation_;

  EvalResult unkept_;  ///< The last result that was lent and that no table holds.
  std::forward_list<compute::Callee> callees_;
};

}  // namespace sorvel_eval::eval
