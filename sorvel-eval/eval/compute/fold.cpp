#include "sorvel-eval/eval/compute/fold.h"

#include <bit>

#include "sorvel-eval/arith/promote.h"
#include "sorvel-eval/eval/compute/walk.h"
#include "sorvel-eval/eval/select.h"
#include "sorvel/value/held.h"
#include "sorvel/value/read.h"

namespace sorvel_eval::eval::compute {
namespace {

Result<std::size_t> driver_length(std::string_view label, const Value& driver) {
  if (driver.is_list()) return driver.as_list().size();
  if (driver.is_range()) return length_of(driver.as_range());
  if (driver.is_array() && driver.as_array().rank() > 0) return driver.as_array().shape()[0];
  auto box = value::box_of(driver);
  if (!box || *box) {
    return base::fail(
        "`{}`: the driver must walk one axis; this index space has rank {} — write the axis as a "
        "range, and let the comprehension supply the box",
        label, box ? (*box)->rank() : 0);
  }
  return base::fail(
      "`{}`: the driver is a sequence — a List, an Array walked on its leading axis, or a range — "
      "got {}",
      label, driver.type_name());
}

/// `position` counts from the driver's own start, wherever that lies.
Result<Value> driver_element(const Value& driver, std::size_t position) {
  if (driver.is_list()) return driver.as_list()[position];
  if (const auto* range = driver.if_range()) {
    return Value::integer(base::wrapping_add(range->start, position));
  }
  const ArrayData& field = driver.as_array();
  if (field.rank() == 1) return Value::site_of(field, position);
  base::SmallVector<select::SelVal, 4> selectors(field.rank(), select::SelVal::Range{});
  selectors[0] = value::Rel::site(position);
  return select::subscript_value(driver, selectors);
}

std::unexpected<Halt> cap_failure(std::string_view label, std::size_t cap) {
  std::string spent = base::format("{} iteration(s)", cap);
  return std::unexpected<Halt>(EvalError{
      .message = base::format("`{}`: `max_iter` reached — {} without the driver exhausting or the "
                              "guard falsifying",
                              label, spent),
      .limit = EvalError::Limit{spent, "max_iter",
                                "raise max_iter, stated at the header's `: { max_iter }` "
                                "configuration (default 100000)"},
      .exhausted = true});
}

/// The accumulators of a `fold` from its seed on: Lists in a List, and anything else as the rows of
/// a field.
class Trajectory {
 public:
  static Result<Trajectory> from(const Value& seed) {
    Trajectory trajectory;
    if (seed.is_list()) {
      trajectory.lists_ = {seed};
    } else {
      trajectory.seed_row_ = TRY(fold_row(seed));
      trajectory.planes_ = trajectory.seed_row_->planes();
    }
    return trajectory;
  }

  /// The allocation rule, for a trajectory of that many steps. A List of the trajectory is taken
  /// to hold as much as `row`.
  Result<std::size_t> room_for(std::size_t steps, const Value& row) const {
    std::size_t rows = base::saturating_add(steps, 1);
    if (!seed_row_) return base::checked_size("this trajectory", {rows}, value::held_bytes(row));
    return value::checked_sites(shape_of(rows), seed_row_->elem(), "this trajectory");
  }

  Result<> add(const Value& answer) {
    if (std::has_single_bit(rows_)) TRY(room_for(2 * rows_, answer));
    if (!seed_row_) {
      if (!answer.is_list()) return not_invariant("a List", answer.type_name());
      lists_.push_back(answer);
    } else if (is_number_row(answer)) {
      planes_[0].push(answer.is_int() ? Sample::integer(answer.as_int())
                                      : Sample::real(answer.as_real()));
    } else {
      ArrayRef row = TRY(fold_row(answer));
      if (row->shape() != seed_row_->shape() || row->elem() != seed_row_->elem()) {
        return not_invariant(spelled(*seed_row_), spelled(*row));
      }
      for (std::size_t p = 0; p < planes_.size(); ++p) planes_[p].extend_from(row->plane(p));
    }
    ++rows_;
    return {};
  }

  Result<Value> finish() && {
    if (!seed_row_) return value::within_depth(Value::list(std::move(lists_)));
    return Value::array(
        ArrayData::from_planes(shape_of(rows_), seed_row_->elem(), std::move(planes_)));
  }

 private:
  static Result<ArrayRef> fold_row(const Value& accumulator) {
    if (ArrayRef row = arith::fiber::fibered(accumulator)) return row;
    return base::fail(
        "`fold`: the accumulator must be one array value (any fiber, any shape) or a List "
        "(R:fold-header); this accumulator is {}",
        accumulator.type_name());
  }

  static std::string spelled(const ArrayData& row) {
    return base::format("shape [{}] with fiber {}", row.shape_str(), row.elem().fmt());
  }

  /// A plain number of the seed's own sort, which needs no array to carry it.
  bool is_number_row(const Value& answer) const {
    return answer.is_number() && seed_row_->rank() == 0 &&
           seed_row_->elem().is(answer.is_int() ? ElemKind::Int : ElemKind::Real);
  }

  base::Failure not_invariant(std::string_view seed, std::string_view answer) const {
    return base::fail(
        "`fold`: the accumulator's shape and fiber are invariant (R:fold-header) — the seed is {} "
        "and step {} answered {}",
        seed, rows_, answer);
  }

  Shape shape_of(std::size_t rows) const {
    Shape shape{rows};
    shape.append(seed_row_->shape());
    return shape;
  }

  ArrayRef seed_row_;  ///< Null when the seed is a List.
  Planes planes_;
  Value::List lists_;
  std::size_t rows_ = 1;
};

}  // namespace

EvalResult operate(Request& request, NodeId, const Op::Fold& fold) {
  std::string_view label = fold.reduce ? "reduce" : "fold";
  value::SlotFrame bound = value::FoldFrame{TRY(request.child(fold.seed))};
  auto& frame = std::get<value::FoldFrame>(bound);
  Value driver = fold.driver ? TRY(request.child(*fold.driver)) : Value();
  Value max_iter = TRY(request.child(fold.max_iter));
  if (!max_iter.is_int() || max_iter.as_int() < 0) {
    return base::fail("`{}`: `max_iter` is a non-negative Int, got {}", label,
                      max_iter.type_name());
  }
  auto cap = static_cast<std::size_t>(max_iter.as_int());
  std::size_t length = fold.driver ? TRY(driver_length(label, driver)) : SIZE_MAX;

  std::optional<Trajectory> trajectory;
  if (!fold.reduce) trajectory = TRY(Trajectory::from(frame.acc));
  if (trajectory && !fold.guard) TRY(trajectory->room_for(std::min(length, cap), frame.acc));

  Request::Binding binding(request, fold.base, bound);
  for (std::size_t step = 0; step < length; ++step) {
    if (request.is_stopped()) return std::unexpected(Halt::stopped());
    if (fold.driver) frame.elem = TRY(driver_element(driver, step));
    if (fold.guard) {
      Value goes_on = TRY(request.child(*fold.guard));
      if (!goes_on.is_bool()) {
        return base::fail("`{}`: the guard reads a Bool, got {}", label, goes_on.type_name());
      }
      if (!goes_on.as_bool()) break;
    }
    if (step == cap) return cap_failure(label, cap);
    frame.acc = TRY(request.child(fold.body));
    binding.moved_on();
    if (trajectory) TRY(trajectory->add(frame.acc));
  }
  if (trajectory) return std::move(*trajectory).finish();
  return std::move(frame.acc);
}

}  // namespace sorvel_eval::eval::compute
