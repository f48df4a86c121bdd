#include "sorvel-eval/builtins/frame.h"
#include "sorvel-eval/builtins/reals.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/match.h"
#include "sorvel-eval/arith/product.h"
#include "sorvel-eval/arith/sum.h"
#include "sorvel-eval/builtins/readers.h"
#include "sorvel/value/nav.h"
#include "sorvel/value/view.h"

namespace sorvel_eval::builtins::frame {
namespace {

using value::ElemVal;

Value interval_value(double lo, double hi) {
  return Value::list({Value::real(lo), Value::real(hi)});
}

/// The least interval that holds all that it has been shown.
class Hull {
 public:
  bool empty() const { return lo_ > hi_; }
  Value value() const { return interval_value(lo_, hi_); }

  void add(double x) {
    lo_ = std::min(lo_, x);
    hi_ = std::max(hi_, x);
  }

  void add_finite(double x) {
    if (std::isfinite(x)) add(x);
  }

  void add_finite(const Plane& plane) {
    // A local copy stays in registers, where the members might alias the samples.
    Hull hull = *this;
    plane.visit([&hull](auto samples) {
      for (auto x : samples) hull.add_finite(static_cast<double>(x));
    });
    *this = hull;
  }

 private:
  double lo_ = std::numeric_limits<double>::infinity();
  double hi_ = -lo_;
};

Result<> require_samples(const Elem& fiber) {
  if (fiber.is(ElemKind::Bool)) {
    return base::fail(
        "`extent`: reports the span of the samples it reads, and a Bool field holds truth — the "
        "field a span is wanted of is the one the comparison was over");
  }
  if (const value::ProductDef* product = fiber.product_def()) {
    return base::fail(
        "`extent` over {}: a span is one component's — `extent(u.{})`, one of {} (R:product-fiber)",
        eval::arith::fiber::product_named(fiber),
        product->fields.empty() ? "" : product->fields.front().name, product->names());
  }
  if (const value::SumDef* sum = fiber.sum_def()) {
    return base::fail(
        "`extent` over {}: a span is the active variant's — read it with `match`, whose arms are "
        "{} (R:sum-fiber)",
        eval::arith::fiber::sum_named(fiber), sum->names());
  }
  return {};
}

Result<> add_samples(Hull& hull, const Value& samples) {
  if (std::optional<double> x = value::as_f64(samples)) {
    hull.add_finite(*x);
  } else if (const ArrayData* field = samples.if_array()) {
    TRY(require_samples(field->elem()));
    for (const Plane& plane : field->planes()) hull.add_finite(plane);
  } else {
    return base::fail("`extent`: expected numeric samples, got {}", samples.type_name());
  }
  return {};
}

/// `axis` is one that the element occupies. A band has one coordinate, whichever way it runs.
void elem_span(Hull& hull, const ElemVal& element, std::size_t axis) {
  auto add = [&hull](const ArrayRef& series) { hull.add_finite(series->plane()); };
  auto add_vertices = [&](const ArrayRef& table) { hull.add_finite(table->plane(axis)); };
  bool is_x = axis == 0;
  base::match(
      element.form,
      [&](const ElemVal::Line& line) {
        if (!is_x || line.x) {
          add(is_x ? *line.x : line.y);
        } else if (line.y->count() > 0) {
          hull.add(0);
          hull.add(static_cast<double>(line.y->count() - 1));
        }
      },
      [&](const ElemVal::Area& area) {
        add(is_x ? area.x : area.y0);
        if (!is_x) add(area.y1);
      },
      [&](const ElemVal::Segments& segments) {
        add(is_x ? segments.x0 : segments.y0);
        add(is_x ? segments.x1 : segments.y1);
      },
      [&](const ElemVal::Span& span) {
        hull.add(span.lo);
        hull.add(span.hi);
      },
      [&](const ElemVal::Faces& mesh) { add_vertices(mesh.verts); },
      [&](const ElemVal::Edges& mesh) { add_vertices(mesh.verts); },
      [&](const ElemVal::Cloud& cloud) { add_vertices(cloud.at); },
      [&](const ElemVal::Marks& marks) { add(marks.at); },
      [&](const ElemVal::Labels& labels) { add(labels.at); },
      [&](const ElemVal::Points& points) { add(is_x ? points.x : points.y); },
      [&](const ElemVal::Labels2D& labels) { add(is_x ? labels.x : labels.y); });
}

Result<const ElemVal*> want_element(std::string_view name, const Value& item) {
  if (!item.is_view()) {
    return base::fail(
        "`{}`: expected an element, a List of them, or `none`; got {} — use `extent` to report an "
        "array's own span",
        name, item.type_name());
  }
  if (const ElemVal* element = item.as_view().as<ElemVal>()) return element;
  return base::fail("`{}`: expected an element, got a view", name);
}

}  // namespace

Result<Value> frame(const BuiltinCall& call) {
  auto [lo, hi] = TRY(want_interval(call.name, "range", call[0]));
  return Value::frame(lo, hi);
}

Result<Value> ticks(const BuiltinCall& call) {
  std::optional<value::Frame> frame = value::as_frame(call[0]);
  if (!frame) frame = TRY(want_interval(call.name, "frame", call[0]));
  double count = value::as_f64(call[1]).value_or(0);
  if (!std::isfinite(count) || count < 1) {
    return base::fail(
        "`ticks`: `count` must say how many ticks the frame is asked for, 1 or more; this `count` "
        "is {}",
        given(call[1]));
  }
  auto intervals = base::saturating_cast<std::size_t>(count);
  return Value::series(TRY(sorvel::nav::ticks(intervals, frame->lo, frame->hi)));
}

Result<Value> pad(const BuiltinCall& call) {
  auto [lo, hi] = TRY(want_interval(call.name, "range", call[0]));
  double margin = (hi - lo) * TRY(want_f64(call.name, call[1]));
  return interval_value(lo - margin, hi + margin);
}

Result<Value> width(const BuiltinCall& call) {
  auto [lo, hi] = TRY(want_interval(call.name, "range", call[0]));
  return Value::real(hi - lo);
}

Result<Value> center(const BuiltinCall& call) {
  auto [lo, hi] = TRY(want_interval(call.name, "range", call[0]));
  return Value::real((hi - lo) * 0.5 + lo);
}

Result<Value> extent(const BuiltinCall& call) {
  TRY(arity(call.name, call.size(), exactly(1)));
  Hull hull;
  for (const Value& samples : value::spliced(call[0])) TRY(add_samples(hull, as_reals(samples)));
  if (hull.empty()) return base::fail("`extent`: no finite samples");
  return hull.value();
}

Result<Value> elem_extent(const BuiltinCall& call, std::size_t axis) {
  std::vector<Value> items = value::spliced(call[0]);
  if (items.empty()) return Value::none();
  Hull hull;
  for (const Value& item : items) {
    const ElemVal* element = TRY(want_element(call.name, item));
    if (axis == 2 && !element->is_3d()) {
      return base::fail(
          "`{}`: this element draws in two coordinates, so z is an axis it does not occupy",
          call.name);
    }
    elem_span(hull, *element, axis);
  }
  if (!hull.empty()) return hull.value();
  return base::fail("`{}`: {} no finite samples", call.name,
                    items.size() == 1 ? "this element has" : "these elements have");
}

}  // namespace sorvel_eval::builtins::frame
