#include "sorvel-eval/eval/request.h"

#include <chrono>
#include <list>
#include <new>

#include "base/depth.h"
#include "base/scope.h"
#include "sorvel-eval/eval/compute/dispatch.h"
#include "sorvel-eval/eval/explain.h"
#include "sorvel-eval/eval/instance.h"

namespace sorvel_eval::eval {
namespace {

using sorvel::graph::gesture_slot;

constinit const std::atomic<bool> never_raised = false;

/// Adds its own lifetime to a duration, unless that is null.
class Stopwatch {
 public:
  explicit Stopwatch(std::chrono::nanoseconds* sum) : sum_(sum) {
    if (sum_) start_ = Clock::now();
  }
  ~Stopwatch() {
    if (sum_) *sum_ += Clock::now() - start_;
  }
  Stopwatch(const Stopwatch&) = delete;
  Stopwatch& operator=(const Stopwatch&) = delete;

 private:
  using Clock = std::chrono::steady_clock;

  std::chrono::nanoseconds* sum_;
  Clock::time_point start_;
};

bool abandons_request(const EvalResult& result) {
  return !result && result.error().abandons_request();
}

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

std::unexpected<Halt> refuse_at(NodeId node, std::string message) {
  return std::unexpected<Halt>(EvalError{.at = node, .message = std::move(message)});
}

Request::Request(Evaluator& owner, const Graph& document)
    : graph(document),
      evaluator(owner),
      tables(owner.tables()),
      stop_(owner.stop ? *owner.stop : never_raised),
      mark_(++tables.last_mark),
      computation_(mark_) {
  if (tables.notes.size() < graph.size()) tables.notes.resize(graph.size());
  if (tables.entries.size() < graph.size()) tables.entries.resize(graph.size());
  notes_ = tables.notes.data();
  tables.request = this;
}

Request::~Request() {
  clear_open_from(0, Lists::Drop);
  tables.request = nullptr;
}

void Request::take_note(NodeId node) {
  auto& counts = evaluator.tally.counts;
  const Op& op = graph.op(node);
  Note& note = notes_[node.index] = {.request = mark_,
                                     .op = &op,
                                     .operation = compute::operation_of(op),
                                     .deep_slot = graph.deep_slot(node)};
  if (note.deep_slot) {
    level(*note.deep_slot);
  } else if (auto watched = counts.find(node); watched != counts.end()) {
    note.count = &watched->second;
  }
}

EvalResult Request::eval(NodeId node, std::size_t budget) {
  Tally& tally = evaluator.tally;
  Stopwatch stopwatch(realizing_ || tally.counts.empty() ? nullptr : &tally.total);
  base::ScopedValue own_budget(budget_, budget);
  num::Scope width(evaluator.width);
  Note& note = note_of(node);
  if (note.deep_slot || is_stopped()) return child(node);
  if (depth_ != 0) return demand(node, note);
  // Memory that the system refuses ends this value, and not the program with every other.
  try {
    return demand_from_top(node, note);
  } catch (const std::bad_alloc&) {
    return refuse_at(node,
                     "this value is too large for this machine's memory: the system gave no more");
  }
}

EvalResult Request::demand_from_top(NodeId node, Note& note) {
  EvalResult result = demand(node, note);
  const EvalError* refusal = refusal_of(result);
  if (!refusal || !refusal->too_deep) return result;
  // A long chain of definitions is too deep to descend, but not to climb: computed from its far
  // end, each link finds its operands at hand, so the answer does not hang on what was asked first.
  settle_from_leaves(node);
  return demand(node, note);
}

void Request::settle_from_leaves(NodeId root) {
  struct Pending {
    NodeId node;
    bool expanded = false;
  };
  std::vector<Pending> stack{{root}};
  std::vector<bool> seen(graph.size());
  seen[root.index] = true;
  while (!stack.empty() && !is_stopped()) {
    Pending& top = stack.back();
    NodeId node = top.node;
    if (top.expanded) {
      stack.pop_back();
      // An open node has no value of its own outside the walk that binds its slots.
      if (node != root && !graph.deep_slot(node)) std::ignore = demand(node, note_of(node));
      continue;
    }
    top.expanded = true;
    for (NodeId operand : sorvel::graph::children(graph.op(node))) {
      if (seen[operand.index] || evaluator.current(operand)) continue;
      seen[operand.index] = true;
      stack.push_back({operand});
    }
  }
}

EvalResult Request::eval_operand(NodeId node) {
  base::ScopedValue offering(offers_nodes_, true);
  base::DepthGuard guard(depth_, base::chain_limit);
  EvalResult result = guard.exceeded() ? depth_failure(guard) : eval(node, unbounded);
  // Such a refusal is not memoised, so every level above would otherwise descend twice.
  went_too_deep_ |= abandons_request(result);
  return result;
}

EvalResult Request::eval_write(NodeId node, BoundFrames bound, const Value* gesture,
                               const PortValues* overlay) {
  value::SlotFrame gesture_frame = value::GestureFrame{gesture ? *gesture : Value()};
  // Each is added at the front, so that they end in reverse.
  std::list<Binding> bindings;
  for (const auto& [slot, frame] : bound) bindings.emplace_front(*this, slot, frame);
  if (gesture) bindings.emplace_front(*this, gesture_slot, gesture_frame);
  base::ScopedValue with_overlay(overlay_, overlay);
  base::ScopedValue own_computation(computation_, ++tables.last_mark);
  return eval(node, evaluator.step_ceiling);
}

Result<Request::Operands, Halt> Request::gather(std::span<const NodeId> nodes) {
  Operands values;
  values.reserve(nodes.size());
  for (NodeId node : nodes) values.push_back(TRY(child(node)));
  return values;
}

const Value* Request::at_hand(NodeId node) {
  const Note& note = note_of(node);
  const EvalResult* result = note.ready_in == computation_ ? note.result : evaluator.current(node);
  return result && *result ? &**result : nullptr;
}

PortId Request::read_port(std::string_view name) {
  PortId port = tables.ports.intern(name);
  if (!overlay_) reads_.push_back(tables.ports.read(port));
  return port;
}

const compute::Callee& Request::callee(NodeId node, const Op::Call& call) {
  Note& note = notes_[node.index];
  if (!note.callee) note.callee = &callees_.emplace_front(compute::resolve(graph, call));
  return *note.callee;
}

Request::Level& Request::level(SlotNumber slot) {
  if (slot == gesture_slot) return gesture_;
  if (slot >= levels_.size()) levels_.resize(slot + 1);
  return levels_[slot];
}

void Request::clear_open_from(SlotNumber slot, Lists lists) {
  auto clear = [lists](Level& bound) {
    for (Note* note : bound.results) {
      note->ready_in = 0;
      // A number holds nothing, and `open` builds over it as over an Absent.
      const EvalResult& held = note->open_result;
      if (held && (held->is_real() || held->is_int())) continue;
      std::destroy_at(&note->open_result);
      std::construct_at(&note->open_result);
    }
    if (lists == Lists::Keep) return;
    for (Note* note : bound.results) note->listed = false;
    bound.results.clear();
  };
  for (; slot < levels_.size(); ++slot) clear(levels_[slot]);
  clear(gesture_);
}

Request::Binding::Binding(Request& request, SlotNumber slot, const value::SlotFrame& frame)
    : request_(request), slot_(slot), outer_(std::exchange(request.level(slot).frame, &frame)) {
  request_.clear_open_from(slot_, Lists::Drop);
}

Request::Binding::~Binding() {
  request_.level(slot_).frame = outer_;
  request_.clear_open_from(slot_, Lists::Drop);
}

const EvalResult& Request::obtain(NodeId node) {
  if (is_stopped()) return unkept(std::unexpected(Halt::stopped()));
  Note& note = note_of(node);
  return note.deep_slot ? open(node, note) : obtain_closed(node, note);
}

void Request::list(Note& note) {
  Level& bound = note.deep_slot == gesture_slot ? gesture_ : levels_[*note.deep_slot];
  bound.results.push_back(&note);
  note.listed = true;
}

const EvalResult& Request::obtain_closed(NodeId node, Note& note) {
  EvalResult result = demand(node, note);
  if (overlay_) return unkept(std::move(result));
  if (const ReadSet& reads = tables.reads(node); !reads.empty()) reads_.push_back(reads);
  note.result = evaluator.current(node);
  if (!note.result) return unkept(std::move(result));
  note.ready_in = computation_;
  return *note.result;
}

const EvalResult& Request::unkept(EvalResult result) { return unkept_ = std::move(result); }

EvalResult Request::demand(NodeId node, Note& note) {
  if (note.count) ++note.count->calls;
  const std::optional<Memo>& memo = tables.entries[node.index].memo;
  if (memo && memo->verified == tables.generation && !overlay_) return memo->result;
  return refresh(node);
}

EvalResult Request::refresh(NodeId node) {
  const Note& note = notes_[node.index];
  Stopwatch stopwatch(note.count ? &note.count->time : nullptr);
  if (!overlay_ && tables.memo(node) && TRY(verify(node, Check::Eager))) {
    return tables.memo(node)->result;
  }
  if (!take_visit()) return step_ceiling_failure();
  return overlay_ ? compute(node, note) : recompute(node);
}

EvalResult Request::recompute(NodeId node) {
  base::ScopedValue own_computation(computation_, ++tables.last_mark);
  std::size_t outer_reads = reads_.size();
  base::ScopeExit leave([&] { reads_.resize(outer_reads); });

  std::optional<Value> realized = realize(node);
  bool is_realized = realized.has_value();
  EvalResult result = is_realized ? *std::move(realized) : compute(node, notes_[node.index]);
  ++tables.computed;
  if (abandons_request(result)) return result;

  // Readers of a number that came out the same need not be computed again.
  const Memo* old = tables.memo(node);
  bool same = old && old->result && result && same_scalar(*old->result, *result);
  Memo memo{.result = result,
            .changed = same ? old->changed : tables.generation,
            .verified = tables.generation,
            .realized = is_realized};
  ReadSet reads = ReadSet::united(std::span(reads_).subspan(outer_reads));
  tables.remember(node, {std::move(memo), std::move(reads)});
  made_current(node);
  return result;
}

std::optional<Value> Request::realize(NodeId node) {
  if (!evaluator.realizer || !offers_nodes_ || went_too_deep_) return std::nullopt;
  base::ScopedValue asking(realizing_, true);
  base::ScopedValue not_back(offers_nodes_, false);
  num::Scope width(evaluator.width);
  std::optional<Realizer::Realized> answer = evaluator.realizer->realize(graph, node, evaluator);
  if (!answer) return std::nullopt;
  reads_.push_back(tables.ports.read_set(answer->ports));
  return std::move(answer->value);
}

void Request::made_current(NodeId node) {
  if (tables.journal) tables.journal->push_back(node);
}

std::unexpected<Halt> Request::refuse_as(NodeId node, std::string message) {
  Halt halt(std::move(message));
  locate(node, halt);
  return std::unexpected(std::move(halt));
}

void Request::locate(NodeId node, Halt& halt) {
  if (halt.is_stop() || halt.refusal()->at) return;
  EvalError located = *halt.refusal();
  located.at = node;
  if (!located.exhausted && !located.too_deep) {
    located.message = explain::in_context(*this, node, located.message);
  }
  halt = std::move(located);
}

/// The ceiling is the program's own, so what can change is how much one value asks for.
constexpr std::string_view step_ceiling_remedy =
    "the ceiling is fixed, so ask less of this one value: a smaller box, or fewer rounds of a "
    "fold";

std::unexpected<Halt> Request::step_ceiling_failure() const {
  std::string spent = base::format("{} node visits", evaluator.step_ceiling);
  return std::unexpected<Halt>(
      EvalError{.message = "step ceiling: this cone cost more than " + spent,
                .limit = EvalError::Limit{spent, "STEP_CEILING", step_ceiling_remedy},
                .exhausted = true});
}

std::unexpected<Halt> Request::depth_failure(const base::DepthGuard& guard) {
  return std::unexpected<Halt>(
      EvalError{.message = guard.refusal("this computation"), .too_deep = true});
}

// Confirming memo entries after a commit, without computing what did not change.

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
