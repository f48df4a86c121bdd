#include "sorvel-eval/eval/compute/subscript.h"

#include "sorvel-eval/arith/but.h"
#include "sorvel-eval/eval/compute/dispatch.h"
#include "sorvel-eval/eval/explain.h"
#include "sorvel-eval/eval/select.h"

namespace sorvel_eval::eval::compute {
namespace {

using select::SelVal;
using sorvel::graph::SelOp;
using Selectors = base::SmallVector<SelVal, 4>;

/// A subscript whose operands have their values.
class Selection {
 public:
  /// `operands` are those of the selectors, in written order.
  Selection(const Request& request, const Op::Subscript& subscript, const Value& subject,
            std::span<const Value> operands)
      : request_(request), subscript_(subscript), subject_(subject), rest_(operands) {}

  Result<Value> read() {
    if (subject_.is_map()) return entry();
    Selectors selectors;
    for (const SelOp& written : subscript_.selectors) {
      if (const auto* slice = written.as<SelOp::Slice>()) {
        selectors.push_back(TRY(restriction(*slice)));
        continue;
      }
      const Value& index = take();
      if (const ArrayData* field = index.if_array()) {
        if (field->elem().is(ElemKind::Site)) return at_site(*field);
        bool selects = field->elem().is(ElemKind::Int) || field->elem().is(ElemKind::Bool);
        if (selects && field->rank() > 0) return by_field(*field);
      }
      selectors.push_back(TRY(axis_selector(index)));
    }
    TRY(rank());
    return select::subscript_value(subject_, selectors);
  }

 private:
  const Value& take() {
    const Value& next = rest_.front();
    rest_ = rest_.subspan(1);
    return next;
  }

  bool stands_alone() const { return subscript_.selectors.size() == 1; }

  Result<std::size_t> rank() const {
    if (subject_.is_array()) return subject_.as_array().rank();
    if (subject_.is_list()) return 1;
    return base::fail("{}; a subscript must stand on a value with axes",
                      explain::describe(request_, subscript_.base, subject_));
  }

  Result<Value> entry() {
    if (!stands_alone() || !subscript_.selectors.front().is<SelOp::Index>()) {
      return base::fail("a Map has one axis, its entries, read by name");
    }
    const Value& key = take();
    if (key.is_str()) return subject_.entry(key.as_str());
    return base::fail("this index is {}; a Map must be indexed by the name of an entry",
                      key.type_name());
  }

  Result<std::int64_t> endpoint() {
    const Value& end = take();
    if (end.is_int()) return end.as_int();
    return base::fail("a range subscript's endpoint is an Int, got {}", end.type_name());
  }

  Result<SelVal> restriction(const SelOp::Slice& slice) {
    SelVal::Range run{std::nullopt, std::nullopt, slice.inclusive};
    if (slice.start) run.start = TRY(endpoint());
    if (slice.end) run.end = TRY(endpoint());
    return run;
  }

  static Result<SelVal> axis_selector(const Value& index) {
    if (index.is_int()) return SelVal::Site{index.as_int()};
    if (const auto* run = index.if_range()) {
      return SelVal::Range{run->start, run->end, run->inclusive};
    }
    if (index.is_rel()) return index.as_rel();
    if (index.is_str()) {
      return base::fail(
          "a Str index reads an entry of a Map, and `{}` indexes no Map here — the sites of a "
          "field are read by an Int coordinate, a site naming them all, a range restriction or a "
          "`rel` mark",
          index.as_str());
    }
    return base::fail(
        "a subscript selector is an Int coordinate, a site naming them all, a range restriction, "
        "or a `rel` mark, got {}",
        index.type_name());
  }

  Result<Value> at_site(const ArrayData& site) const {
    if (!stands_alone()) {
      return base::fail(
          "a site names every axis of the field's box at once, so it must stand alone in the "
          "brackets; a restriction beside it would name an axis twice");
    }
    Coords coordinates = TRY(arith::fiber::site_coords(
        "", "a site subscript names every axis of the field's box at once", site, TRY(rank())));
    Selectors selectors;
    for (std::int64_t coordinate : coordinates) selectors.push_back(SelVal::Site{coordinate});
    return select::subscript_value(subject_, selectors);
  }

  /// By a field of coordinates, or by a mask.
  Result<Value> by_field(const ArrayData& field) const {
    if (!stands_alone()) {
      return base::fail(
          "a field of {} names every site of the target's own box at once, so it must stand alone "
          "in the brackets; a restriction beside it would name an axis twice",
          field.elem().fmt());
    }
    if (!subject_.is_array()) {
      return base::fail("a field of {} reads a field at its own sites; this target is {}",
                        field.elem().fmt(), subject_.type_name());
    }
    return field.elem().is(ElemKind::Int) ? select::gather_value(subject_.as_array(), field)
                                          : select::mask_value(subject_.as_array(), field);
  }

  const Request& request_;
  const Op::Subscript& subscript_;
  const Value& subject_;
  std::span<const Value> rest_;
};

/// The general subscript. Its first selectors have been evaluated already: they gave `coordinates`
/// and then, unless that is null, `last`.
[[gnu::noinline]] EvalResult select_after(Request& request, const Op::Subscript& subscript,
                                          const Value& subject,
                                          std::span<const std::int64_t> coordinates,
                                          const Value* last) {
  Request::Operands operands;
  for (std::int64_t coordinate : coordinates) operands.push_back(Value::integer(coordinate));
  if (last) operands.push_back(*last);
  for (const SelOp& written : std::span(subscript.selectors).subspan(operands.size())) {
    if (const auto* index = written.as<SelOp::Index>()) {
      operands.push_back(TRY(request.child(index->node)));
      continue;
    }
    const auto& slice = *written.as<SelOp::Slice>();
    if (slice.start) operands.push_back(TRY(request.child(*slice.start)));
    if (slice.end) operands.push_back(TRY(request.child(*slice.end)));
  }
  return Selection(request, subscript, subject, operands).read();
}

/// A body mostly reads one site by its coordinates, so that takes no detour.
[[gnu::always_inline]] inline EvalResult read_subject(Request& request,
                                                      const Op::Subscript& subscript,
                                                      const Value& subject) {
  const ArrayData* field = subject.if_array();
  std::size_t rank = subscript.selectors.size();
  if (!field || field->rank() != rank || rank == 0 || rank > value::max_rank) {
    return select_after(request, subscript, subject, {}, nullptr);
  }
  std::int64_t coordinates[value::max_rank];
  std::size_t site = 0;
  for (std::size_t axis = 0; axis < rank; ++axis) {
    const auto* index = subscript.selectors[axis].as<SelOp::Index>();
    if (!index) return select_after(request, subscript, subject, {coordinates, axis}, nullptr);
    const EvalResult& given = request.lend(index->node);
    if (!given) return given;
    std::size_t extent = field->shape()[axis];
    std::size_t offset = extent;
    if (given->is_int() && given->as_int() >= field->start_at(axis)) {
      offset = base::wrapping_sub(given->as_int(), field->start_at(axis));
    }
    if (offset >= extent) {
      return select_after(request, subscript, subject, {coordinates, axis}, &*given);
    }
    coordinates[axis] = given->as_int();
    site = site * extent + offset;
  }
  if (field->elem().is(ElemKind::Real) && field->plane().holds<double>()) {
    return Value::real(field->plane().elements<double>()[site]);
  }
  return Value::site_of(*field, site);
}

}  // namespace

EvalResult read_subscript(Request& request, const Op::Subscript& subscript, NodeId base) {
  const EvalResult& subject = request.lend(base);
  if (!subject) return subject;
  // Another holder of a field costs two locked instructions, at every site.
  if (request.is_settled(base)) return read_subject(request, subscript, *subject);
  return read_subject(request, subscript, Value(*subject));
}

EvalResult operate(Request& request, NodeId, const Op::Component& read) {
  ready_right(request, read.operand);
  Value subject = TRY(request.child(read.operand));
  Result<Value> component = select::component_value(subject, read.key);
  if (component || subject.is_array()) return component;
  return base::fail(
      "{}; a component read must stand on a value whose fiber states components (the key names "
      "the component)",
      explain::describe(request, read.operand, subject));
}

EvalResult operate(Request& request, NodeId, const Op::Range& range) {
  Value lo = TRY(request.child(range.lo));
  Value hi = TRY(request.child(range.hi));
  if (lo.is_int() && hi.is_int()) return Value::range(lo.as_int(), hi.as_int(), range.inclusive);
  return base::fail(
      "a range must run over the integers; this range runs from {} to {} — write a run of Real "
      "samples over a counted range: `for i in 0..n {{ lo + (hi - lo) / (n - 1) * i }}`",
      lo.type_name(), hi.type_name());
}

}  // namespace sorvel_eval::eval::compute
