#include "sorvel/kernel/lower/nodes/folds.h"

#include "sorvel/kernel/lower/boxes.h"
#include "sorvel/kernel/lower/levels.h"
#include "sorvel/kernel/lower/nodes/planes.h"
#include "sorvel/kernel/lower/unroll.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

using enum BOp;

class Fold {
 public:
  Fold(Lowering& lowering, NodeId node, const Op::Fold& op)
      : lowering_(lowering), node_(node), op_(op), word_(op.reduce ? "reduce" : "fold") {}

  Result<> lower() {
    seed();
    read_bounds();
    if (!op_.reduce) {
      Ex samples = box_arithmetic(lowering_, name("b"), RingOp::Add, most_steps_,
                                  lowering_.build.integer(1));
      trajectory_ = alloc_planes(lowering_, "t", node_, samples);
      record(lowering_.build.integer(0));
    }
    step_ = lowering_.build.reg(name("k"), Ty::Int);
    Block body;
    {
      auto bound = lowering_.context.kinds.enter(op_.base, node_);
      body = TRY(lowering_.emitter.try_scope([&] { return one_step(); }));
    }
    // The checks of a counted loop can move to its ends. One that allocates gains little by that,
    // and sizing its scratch ahead of a run would mean running it.
    bool counted = !op_.guard && !holds<stmt::Alloc>(body);
    if (!counted || !copyable(body)) few_steps_.reset();
    Ex steps = counted ? counted_loop(std::move(body)) : open_loop(std::move(body));
    if (op_.reduce) {
      lowering_.bindings.bind(node_, accumulator());
      if (has_value_) lowering_.bindings.set_presence(node_, lowering_.build.r(*has_value_));
    } else {
      Ex count = lowering_.emitter.let(
          name("n"), lowering_.build.bin(IAdd, steps, lowering_.build.integer(1)));
      lowering_.bindings.bind(node_, series(lowering_, trajectory_, count, true));
    }
    return {};
  }

 private:
  std::string name(std::string_view prefix) const { return reg_name(prefix, node_); }
  bool accumulates_truth() const {
    return lowering_.context.kinds.of(op_.seed).is(KernelKind::Truth);
  }

  void seed() {
    std::vector<Ty> carriers =
        accumulates_truth() ? std::vector{Ty::Bool} : lowering_.context.carriers(op_.seed);
    for (std::size_t j = 0; j < carriers.size(); ++j) {
      accumulators_.push_back(lowering_.emitter.variable(
          carriers.size() == 1 ? name("acc") : reg_name("acc", node_, {j}),
          lowering_.build.conv(lowering_.values.at(op_.seed, j), carriers[j])));
    }
    // A `reduce` carries absence from its seed to its answer; a trajectory holds values only.
    std::optional<Ex> present = lowering_.bindings.presence(op_.seed);
    if (present && op_.reduce) has_value_ = lowering_.emitter.variable(name("has"), *present);
  }

  Val accumulator() {
    if (accumulates_truth()) return val::Truth{lowering_.build.r(accumulators_.front())};
    std::vector<Ex> leaves;
    for (Reg leaf : accumulators_) leaves.push_back(lowering_.build.r(leaf));
    return single_value(std::move(leaves));
  }

  /// Where nothing reads the fold, it takes no step.
  void read_bounds() {
    Ex zero = lowering_.build.integer(0);
    cap_ = int_operand(lowering_, op_.max_iter);
    if (!(lowering_.build.constant(cap_) >= 0)) {
      lowering_.guards.check(lowering_.build.bin(IGe, cap_, zero), FailCode::MaxIterNegative,
                             base::format("`{}`: {}", word_, sentence(FailCode::MaxIterNegative)));
    }
    Ex steps = cap_;
    if (op_.driver) {
      if (const auto* range = lowering_.context.graph.as<Op::Range>(*op_.driver)) {
        driver_ = range_axis(lowering_, name(""), *range);
      } else {
        val::Field field = lowering_.bindings.field_of(*op_.driver);
        driver_ = {zero, field.count};
        driver_planes_ = field.planes;
      }
      std::optional<std::int64_t> length = lowering_.build.constant(driver_->extent);
      steps = length && length <= lowering_.build.constant(cap_)
                  ? driver_->extent
                  : lowering_.build.sel(lowering_.build.bin(ILt, driver_->extent, cap_),
                                        driver_->extent, cap_);
    }
    most_steps_ = lowering_.emitter.atom(name("cap"), lowering_.guards.when_read(steps, zero));
    // A `reduce` of a few steps known before the run, whose body holds no loop, takes them all
    // where nothing reads it, as a reduced comprehension does: its checks keep their guards and
    // its expressions cannot trap, and a loop of a constant count is written out.
    std::optional<std::int64_t> known = lowering_.build.constant(steps);
    if (op_.reduce && !op_.guard && known && *known <= unrolled_sites) few_steps_ = steps;
  }

  void record(Ex position) {
    store_site(lowering_, trajectory_, position,
               [&](std::size_t j) { return lowering_.build.r(accumulators_[j]); });
  }

  void check_cap(Ex condition) {
    lowering_.guards.check(
        condition, FailCode::MaxIterReached,
        base::format("`{}`: {} (the header's `: {{ max_iter }}` configuration, default 100000)",
                     word_, sentence(FailCode::MaxIterReached)));
  }

  void leave_if(Ex condition) {
    Block exit = lowering_.emitter.releases();
    exit.push_back(stmt::Break{});
    lowering_.emitter.emit(stmt::If{condition, std::move(exit), {}});
  }

  void stop_at_cap() {
    check_cap(lowering_.build.bin(INe, lowering_.build.r(step_), cap_));
    if (lowering_.guards.guard())
      leave_if(lowering_.build.bin(IGe, lowering_.build.r(step_), most_steps_));
  }

  Val slot_value(NodeId node, const Op::Slot& slot) {
    if (slot.role == graph::SlotRole::Accumulator) {
      if (has_value_) lowering_.bindings.set_presence(node, lowering_.build.r(*has_value_));
      return accumulator();
    }
    if (driver_planes_.empty()) {
      return val::Num{lowering_.emitter.let(
          name("el"), lowering_.build.bin(IAdd, driver_->start, lowering_.build.r(step_)))};
    }
    // A field of several leaves, as a List of products, hands the body each leaf of its site.
    std::vector<Ex> leaves;
    for (Ex plane : driver_planes_) {
      Ex leaf = lowering_.build.load(plane, lowering_.build.r(step_));
      leaves.push_back(lowering_.emitter.let(
          driver_planes_.size() == 1 ? name("el") : reg_name("el", node_, {leaves.size()}), leaf));
    }
    return single_value(std::move(leaves));
  }

  Result<> one_step() {
    auto slots = [&](NodeId node, const Op::Slot& slot) { return slot_value(node, slot); };
    NodeSet settled;
    if (op_.guard) {
      TRY(open_at(lowering_, op_.base, *op_.guard, slots, &settled));
      leave_if(lowering_.build.logical_not(lowering_.values.truth_at(*op_.guard)));
      stop_at_cap();
    }
    TRY(open_at(lowering_, op_.base, op_.body, slots, &settled,
                has_value_ ? Root::MayBeAbsent : Root::Present));

    // Each leaf of the next value may read every leaf of this one.
    std::optional<Kept> kept = kept_in_an_arm();
    std::vector<Ex> next;
    for (std::size_t j = 0; j < accumulators_.size(); ++j) {
      Ex leaf = lowering_.build.conv(kept ? next_leaf(*kept, j) : lowering_.values.at(op_.body, j),
                                     lowering_.context.unit.reg(accumulators_[j]).ty);
      next.push_back(accumulators_.size() == 1
                         ? leaf
                         : lowering_.emitter.let(reg_name("nx", node_, {j}), leaf));
    }
    std::optional<Ex> next_has_value;
    if (has_value_)
      next_has_value =
          lowering_.bindings.presence(op_.body).value_or(lowering_.build.boolean(true));
    for (std::size_t j = 0; j < next.size(); ++j)
      lowering_.emitter.assign(accumulators_[j], next[j]);
    if (has_value_) lowering_.emitter.assign(*has_value_, *next_has_value);
    record(lowering_.build.bin(IAdd, lowering_.build.r(step_), lowering_.build.integer(1)));
    return {};
  }

  /// A body that keeps the accumulator in one arm of an `if` and adds a term to it, or takes one
  /// from it, in the other.
  struct Kept {
    NodeId condition;
    NodeId term;
    BOp op;             ///< `Add` or `Sub`, with the accumulator on the left.
    bool kept_if_true;  ///< Whether the `then` arm is the one that keeps it.
  };

  bool is_accumulator(NodeId node) const {
    const auto* slot = lowering_.context.graph.as<Op::Slot>(node);
    return slot && slot->role == graph::SlotRole::Accumulator && slot->slot == op_.base;
  }

  std::optional<Kept> kept_in_an_arm() const {
    const Graph& graph = lowering_.context.graph;
    const auto* choice = graph.as<Op::Conditional>(op_.body);
    if (!choice || has_value_) return std::nullopt;
    bool kept_if_true = is_accumulator(choice->then_branch);
    if (!kept_if_true && !is_accumulator(choice->else_branch)) return std::nullopt;
    const auto* step =
        graph.as<Op::Binary>(kept_if_true ? choice->else_branch : choice->then_branch);
    if (!step || !is_accumulator(step->lhs) ||
        (step->code != graph::BinOp::Add && step->code != graph::BinOp::Sub) ||
        lowering_.context.kinds.of(step->rhs) != lowering_.context.kinds.of(op_.body)) {
      return std::nullopt;
    }
    return Kept{choice->cond, step->rhs, step->code == graph::BinOp::Add ? Add : Sub, kept_if_true};
  }

  /// The accumulator changed by the term where the arm that changes it is taken, and by a term
  /// that changes no value elsewhere: x + −0.0 and x − 0.0 are x for every x, a zero of either
  /// sign and NaN included. So the Real accumulator changes by one sum at every step, which a
  /// vectoriser takes for an ordered reduction, where a choice of the accumulator hides that.
  Ex next_leaf(const Kept& kept, std::size_t j) {
    Ex chosen = lowering_.values.at(op_.body, j);
    if (lowering_.context.unit.reg(accumulators_[j]).ty != Ty::Real) return chosen;
    auto& build = lowering_.build;
    Ex unchanged = build.real(kept.op == Add ? -0.0 : 0.0);
    Ex term = lowering_.values.at(kept.term, j);
    Ex taken = lowering_.values.truth_at(kept.condition);
    Ex changed_by =
        kept.kept_if_true ? build.sel(taken, unchanged, term) : build.sel(taken, term, unchanged);
    return build.bin(kept.op, build.r(accumulators_[j]), changed_by);
  }

  /// These two answer the number of steps taken.
  Ex counted_loop(Block body) {
    Ex steps = few_steps_.value_or(most_steps_);
    lowering_.emitter.emit(stmt::For{step_, lowering_.build.integer(0), steps, std::move(body)});
    if (steps != driver_->extent) check_cap(lowering_.build.bin(ILe, driver_->extent, cap_));
    return steps;
  }

  Ex open_loop(Block body) {
    Ex taken = lowering_.build.r(step_);
    lowering_.emitter.emit(stmt::Let{step_, lowering_.build.integer(0)});
    lowering_.emitter.emit(stmt::Loop{lowering_.emitter.scope([&] {
      if (driver_) leave_if(lowering_.build.bin(IEq, taken, driver_->extent));
      if (!op_.guard) stop_at_cap();
      for (Stmt& statement : body) lowering_.emitter.emit(std::move(statement));
      lowering_.emitter.assign(step_, lowering_.build.bin(IAdd, taken, lowering_.build.integer(1)));
    })});
    return taken;
  }

  Lowering& lowering_;
  NodeId node_;
  const Op::Fold& op_;
  std::string_view word_;

  std::vector<Reg> accumulators_;
  std::optional<Reg> has_value_;   ///< Whether the accumulator holds a value, where it may not.
  std::vector<Ex> trajectory_;     ///< Empty for a `reduce`.
  std::optional<Axis> driver_;     ///< A range's elements, or a field's positions.
  std::vector<Ex> driver_planes_;  ///< A field's planes, one for each leaf of its fiber.
  Ex cap_;
  Ex most_steps_;
  /// The steps of a `reduce` that takes them whether or not it is read, where it does.
  std::optional<Ex> few_steps_;
  Reg step_;
};

}  // namespace

Result<> fold(Lowering& lowering, NodeId node, const Op::Fold& op) {
  return Fold(lowering, node, op).lower();
}

}  // namespace sorvel::kernel::lower
