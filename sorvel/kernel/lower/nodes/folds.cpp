// A fold keeps its accumulator in registers, and writes to memory only its trajectory.

#include "sorvel/kernel/lower/boxes.h"
#include "sorvel/kernel/lower/nodes/nodes.h"
#include "sorvel/kernel/lower/passes.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

using enum BOp;

class Fold {
 public:
  Fold(Lo& lo, NodeId node, const Op::Fold& op)
      : lo_(lo), node_(node), op_(op), word_(op.reduce ? "reduce" : "fold") {}

  Result<> lower() {
    seed();
    read_bounds();
    if (!op_.reduce) {
      Ex samples = box_arithmetic(lo_, name("b"), RingOp::Add, most_steps_, lo_.integer(1));
      trajectory_ = alloc_planes(lo_, "t", node_, samples);
      record(lo_.integer(0));
    }
    step_ = lo_.reg(name("k"), Ty::Int);
    Block body;
    {
      auto bound = lo_.kinds.enter(op_.base, node_);
      body = TRY(lo_.try_scope([&] { return one_step(); }));
    }
    // The checks of a counted loop can move to its ends. One that allocates gains little by that,
    // and sizing its scratch ahead of a run would mean running it.
    bool counted = !op_.guard && !holds<stmt::Alloc>(body);
    Ex steps = counted ? counted_loop(std::move(body)) : open_loop(std::move(body));
    if (op_.reduce) {
      lo_.bind(node_, accumulator());
      if (has_value_) lo_.set_presence(node_, lo_.r(*has_value_));
    } else {
      Ex count = lo_.let(name("n"), lo_.bin(IAdd, steps, lo_.integer(1)));
      lo_.bind(node_, series(lo_, trajectory_, count, true));
    }
    return {};
  }

 private:
  std::string name(std::string_view prefix) const { return reg_name(prefix, node_); }
  bool accumulates_truth() const { return lo_.kinds.of(op_.seed).is(K::Truth); }

  void seed() {
    std::vector<Ty> carriers = accumulates_truth() ? std::vector{Ty::Bool} : lo_.carriers(op_.seed);
    for (std::size_t j = 0; j < carriers.size(); ++j) {
      accumulators_.push_back(
          lo_.variable(carriers.size() == 1 ? name("acc") : reg_name("acc", node_, {j}),
                       lo_.conv(lo_.at(op_.seed, j), carriers[j])));
    }
    // A `reduce` carries absence from its seed to its answer; a trajectory holds values only.
    std::optional<Ex> present = lo_.presence(op_.seed);
    if (present && op_.reduce) has_value_ = lo_.variable(name("has"), *present);
  }

  Val accumulator() {
    if (accumulates_truth()) return val::Truth{lo_.r(accumulators_.front())};
    std::vector<Ex> leaves;
    for (Reg leaf : accumulators_) leaves.push_back(lo_.r(leaf));
    return single_value(std::move(leaves));
  }

  /// Where nothing reads the fold, it takes no step.
  void read_bounds() {
    Ex zero = lo_.integer(0);
    cap_ = int_operand(lo_, op_.max_iter);
    if (!(lo_.constant(cap_) >= 0)) {
      lo_.check(lo_.bin(IGe, cap_, zero), FailCode::MaxIterNegative,
                base::format("`{}`: {}", word_, sentence(FailCode::MaxIterNegative)));
    }
    Ex steps = cap_;
    if (op_.driver) {
      if (const auto* range = lo_.graph.as<Op::Range>(*op_.driver)) {
        driver_ = range_axis(lo_, name(""), *range);
      } else {
        val::Field field = lo_.field_of(*op_.driver);
        driver_ = {zero, field.count};
        driver_plane_ = field.planes.front();
      }
      std::optional<std::int64_t> length = lo_.constant(driver_->extent);
      steps = length && length <= lo_.constant(cap_)
                  ? driver_->extent
                  : lo_.sel(lo_.bin(ILt, driver_->extent, cap_), driver_->extent, cap_);
    }
    most_steps_ = lo_.atom(name("cap"), lo_.when_read(steps, zero));
  }

  void record(Ex position) {
    store_site(lo_, trajectory_, position, [&](std::size_t j) { return lo_.r(accumulators_[j]); });
  }

  void check_cap(Ex condition) {
    lo_.check(
        condition, FailCode::MaxIterReached,
        base::format("`{}`: {} (the header's `: {{ max_iter }}` configuration, default 100000)",
                     word_, sentence(FailCode::MaxIterReached)));
  }

  void leave_if(Ex condition) {
    Block exit = lo_.releases();
    exit.push_back(stmt::Break{});
    lo_.emit(stmt::If{condition, std::move(exit), {}});
  }

  void stop_at_cap() {
    check_cap(lo_.bin(INe, lo_.r(step_), cap_));
    if (lo_.guard()) leave_if(lo_.bin(IGe, lo_.r(step_), most_steps_));
  }

  Val slot_value(NodeId node, const Op::Slot& slot) {
    if (slot.role == graph::SlotRole::Accumulator) {
      if (has_value_) lo_.set_presence(node, lo_.r(*has_value_));
      return accumulator();
    }
    Ex element = driver_plane_ ? lo_.load(*driver_plane_, lo_.r(step_))
                               : lo_.bin(IAdd, driver_->start, lo_.r(step_));
    return val::Num{lo_.let(name("el"), element)};
  }

  Result<> one_step() {
    auto slots = [&](NodeId node, const Op::Slot& slot) { return slot_value(node, slot); };
    NodeSet settled;
    if (op_.guard) {
      TRY(open_at(lo_, op_.base, *op_.guard, slots, &settled));
      leave_if(lo_.logical_not(lo_.truth_at(*op_.guard)));
      stop_at_cap();
    }
    TRY(open_at(lo_, op_.base, op_.body, slots, &settled,
                has_value_ ? Root::MayBeAbsent : Root::Present));

    // Each leaf of the next value may read every leaf of this one.
    std::vector<Ex> next;
    for (std::size_t j = 0; j < accumulators_.size(); ++j) {
      Ex leaf = lo_.conv(lo_.at(op_.body, j), lo_.unit().reg(accumulators_[j]).ty);
      next.push_back(accumulators_.size() == 1 ? leaf : lo_.let(reg_name("nx", node_, {j}), leaf));
    }
    std::optional<Ex> next_has_value;
    if (has_value_) next_has_value = lo_.presence(op_.body).value_or(lo_.boolean(true));
    for (std::size_t j = 0; j < next.size(); ++j) lo_.assign(accumulators_[j], next[j]);
    if (has_value_) lo_.assign(*has_value_, *next_has_value);
    record(lo_.bin(IAdd, lo_.r(step_), lo_.integer(1)));
    return {};
  }

  /// These two answer the number of steps taken.
  Ex counted_loop(Block body) {
    lo_.emit(stmt::For{step_, lo_.integer(0), most_steps_, std::move(body)});
    if (most_steps_ != driver_->extent) check_cap(lo_.bin(ILe, driver_->extent, cap_));
    return most_steps_;
  }

  Ex open_loop(Block body) {
    Ex taken = lo_.r(step_);
    lo_.emit(stmt::Let{step_, lo_.integer(0)});
    lo_.emit(stmt::Loop{lo_.scope([&] {
      if (driver_) leave_if(lo_.bin(IEq, taken, driver_->extent));
      if (!op_.guard) stop_at_cap();
      for (Stmt& statement : body) lo_.emit(std::move(statement));
      lo_.assign(step_, lo_.bin(IAdd, taken, lo_.integer(1)));
    })});
    return taken;
  }

  Lo& lo_;
  NodeId node_;
  const Op::Fold& op_;
  std::string_view word_;

  std::vector<Reg> accumulators_;
  std::optional<Reg> has_value_;  ///< Whether the accumulator holds a value, where it may not.
  std::vector<Ex> trajectory_;    ///< Empty for a `reduce`.
  std::optional<Axis> driver_;    ///< A range's elements, or a field's positions.
  std::optional<Ex> driver_plane_;
  Ex cap_;
  Ex most_steps_;
  Reg step_;
};

}  // namespace

Result<> fold(Lo& lo, NodeId node, const Op::Fold& op) { return Fold(lo, node, op).lower(); }

}  // namespace sorvel::kernel::lower
