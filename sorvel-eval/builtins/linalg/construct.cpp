#include "sorvel-eval/builtins/linalg/construct.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/small_vector.h"
#include "sorvel-eval/arith/geometry.h"
#include "sorvel-eval/arith/lift.h"
#include "sorvel-eval/builtins/sites.h"
#include "sorvel/value/fmt.h"
#include "sorvel/value/read.h"

namespace sorvel_eval::builtins::linalg {
namespace {

namespace lift = eval::arith::lift;
using eval::arith::is_real_or_int;
using eval::arith::fiber::metric_plane;
using Operands = base::SmallVector<Value, 8>;

/// The value of `fiber` whose planes are those of `operands`, which all embed in `component`.
Result<Value> stacked(std::string_view name, const Operands& operands, const Elem& fiber,
                      const Elem& component) {
  return lift::construct(
      name, operands, fiber, [&component](std::size_t) { return component; },
      [](std::size_t) -> std::string { base::unreachable("every operand's fiber was checked"); });
}

/// The value of `fiber` with one argument for each plane.
Result<Value> zip_components(const BuiltinCall& call, const Elem& fiber) {
  Operands components;
  for (const Value& argument : call.arguments) {
    auto numbers = argument.is_list() ? value::as_series(argument) : std::nullopt;
    const Value& component =
        components.emplace_back(numbers ? Value::series(*std::move(numbers)) : argument);
    if (component.is_number()) continue;
    if (!component.is_array()) {
      return base::fail(
          "`{}`: each component must be a number, or a field of them; this component is {}",
          call.name, component.type_name());
    }
    if (!is_real_or_int(component.as_array().elem())) {
      return base::fail(
          "`{}`: the components must be Real, or fields of them; this component's fiber is {}",
          call.name, component.as_array().elem().fmt());
    }
  }
  return stacked(call.name, components, fiber, Elem::real());
}

/// A field of Real vectors as it is, and a List of numbers as one such vector.
std::optional<Value> real_vectors(const Value& value) {
  if (value.is_array() && value.as_array().elem().is_vec_of(ElemKind::Real)) return value;
  auto numbers = value.is_list() ? stated_numbers(value) : std::nullopt;
  return numbers ? std::optional(Value::vecr(*numbers)) : std::nullopt;
}

Result<> plane_rotation(SiteIn angle, SiteOut out) {
  out[0] = std::cos(angle[0]);
  out[1] = std::sin(angle[0]);
  return {};
}

/// It scales by one quotient where `exp` divides each product, so the two round differently.
Result<> space_rotation(SiteIn turn, SiteOut out) {
  double square = turn[0] * turn[0] + turn[1] * turn[1] + turn[2] * turn[2];
  if (square == 0) {
    out[0] = 1;
    return {};
  }
  double angle = std::sqrt(square);
  double scale = std::sin(angle * 0.5) / angle;
  out[0] = std::cos(angle * 0.5);
  for (std::size_t k = 0; k < 3; ++k) out[k + 1] = turn[k] * scale;
  return {};
}

/// One site of `fiber` from numbers that no plane has rounded to the compute width.
Result<Value> single_rotation(const Elem& fiber, SiteIn turn, Result<> (*step)(SiteIn, SiteOut)) {
  std::array<double, 4> leaves{};
  SiteOut out = std::span(leaves).first(fiber.dim());
  TRY(step(turn, out));
  return Value::array(ArrayData::rank0(fiber, out));
}

Result<> require_three_wide(std::string_view name, std::size_t width) {
  if (width == 3) return {};
  return base::fail(
      "`{}`: a rotation vector must be 3 components wide; this vector is {} wide — the plane's "
      "rotation vector is the signed angle itself, `rot(phi)` in radians, whose sign a magnitude "
      "cannot give",
      name, width);
}

Result<Value> symmetric_form(const ArrayData& field) {
  const Elem& fiber = field.elem();
  if (!fiber.is(ElemKind::Mat)) {
    return base::fail(
        "`metric`: the one-argument form must take the symmetric `Mat` the form is written as "
        "(`diag([-1, 1, 1, 1])` writes Minkowski); this fiber is {}",
        fiber.fmt());
  }
  std::size_t n = fiber.rows();
  if (fiber.columns() != n) {
    return base::fail("`metric`: a bilinear form must be square; this fiber is {}", fiber.fmt());
  }
  return map_sites(field, Elem::metric(n), [n](SiteIn m, SiteOut out) -> Result<> {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i; j < n; ++j) {
        double upper = m[i * n + j];
        double lower = m[j * n + i];
        if (upper != lower) {
          return base::fail(
              "`metric`: the form must be symmetric; this matrix has {0} at ({1}, {2}) against "
              "{3} at ({2}, {1}) — `pull(g, m)` is the sandwich that makes a symmetric one out of "
              "a map (R:group-fiber)",
              sorvel::fmt::fmt_f64(upper), i, j, sorvel::fmt::fmt_f64(lower));
        }
        out[metric_plane(n, i, j)] = upper;
      }
    }
    return {};
  });
}

/// Entry (i, j) of the metric `g` pulled along `m`, whose fiber is `map`.
double pulled_entry(SiteIn g, SiteIn m, const Elem& map, std::size_t i, std::size_t j) {
  std::size_t n = map.rows();
  std::size_t k = map.columns();
  double entry = 0;
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      entry += g[metric_plane(n, a, b)] * m[a * k + i] * m[b * k + j];
    }
  }
  return entry;
}

}  // namespace

Result<Value> mat_ctor(const BuiltinCall& call) {
  Operands rows;
  for (const Value& argument : call.arguments) {
    std::optional<Value> row = real_vectors(argument);
    if (!row) {
      return base::fail(
          "`{}`: each row must be a Vector (`vec(a, b, …)`, or a numeric List written in place); "
          "this row is {}",
          call.name, argument.type_name());
    }
    rows.push_back(*std::move(row));
  }
  const Elem& first = rows.front().as_array().elem();
  for (const Value& row : rows) {
    if (row.as_array().elem() == first) continue;
    return base::fail("`{}`: the rows must share one width; this call mixes {} with {}", call.name,
                      first.fmt(), row.as_array().elem().fmt());
  }
  return stacked(call.name, rows, Elem::mat(rows.size(), first.width()), first);
}

Result<Value> diag(const BuiltinCall& call) {
  if (value::items_of(call[0]).empty()) {
    return base::fail("`diag`: the diagonal must state one entry or more; this List is empty");
  }
  auto diagonal = call[0].is_list() ? stated_numbers(call[0]) : std::nullopt;
  if (!diagonal) {
    return base::fail(
        "`diag`: the diagonal must be a List of numbers written in place (`diag([1, 1, 1])` is "
        "the identity on 3 dimensions); this argument is {}",
        call[0].type_name());
  }
  std::size_t n = diagonal->size();
  std::vector<double> entries(
      TRY(base::checked_size("this matrix", {n, n}, sizeof(double) + sizeof(Plane))));
  for (std::size_t i = 0; i < n; ++i) entries[i * n + i] = (*diagonal)[i];
  return Value::array(ArrayData::rank0(Elem::mat(n, n), entries));
}

Result<Value> rot_ctor(const BuiltinCall& call) {
  const Value& turn = call[0];
  if (std::optional<double> angle = value::as_f64(turn)) {
    return single_rotation(Elem::so2(), {&*angle, 1}, plane_rotation);
  }
  if (const ArrayData* field = turn.if_array()) {
    if (is_real_or_int(field->elem())) return map_sites(*field, Elem::so2(), plane_rotation);
    if (field->elem().is_vec_of(ElemKind::Real)) {
      TRY(require_three_wide(call.name, field->elem().width()));
      return map_sites(*field, Elem::so3(), space_rotation);
    }
  } else if (std::optional<std::vector<double>> numbers = stated_numbers(turn)) {
    TRY(require_three_wide(call.name, numbers->size()));
    return single_rotation(Elem::so3(), *numbers, space_rotation);
  }
  return base::fail(
      "`{}`: a rotation is one vector — `rot(v)`, its magnitude the angle in radians and its "
      "direction the axis — so a quarter turn about z is `rot([0.0, 0.0, pi / 2])`; this argument "
      "is {}",
      call.name, turn.type_name());
}

Result<Value> covec(const BuiltinCall& call) {
  return zip_components(call, Elem::form(1, call.size()));
}

Result<Value> metric(const BuiltinCall& call) {
  if (call.size() == 1 && call[0].is_array()) return symmetric_form(call[0].as_array());
  for (std::size_t n = 2; n * (n + 1) / 2 <= call.size(); ++n) {
    if (n * (n + 1) / 2 == call.size()) return zip_components(call, Elem::metric(n));
  }
  return base::fail(
      "`metric` has two signatures — a symmetric `Mat`, which `diag([-1, 1, 1, 1])` writes, or "
      "the upper triangle row-major, 3 components for 2 dimensions, 6 for 3, 10 for 4, and so on; "
      "this call gives {}",
      call.size());
}

Result<Value> pull(const BuiltinCall& call) {
  constexpr std::string_view rule = "`pull`: a Metric pulled along a Mat";
  if (!call[0].is_array() || !call[1].is_array()) {
    return base::fail("{}, got {} and {}", rule, call[0].type_name(), call[1].type_name());
  }
  const Elem& form = call[0].as_array().elem();
  const Elem& map = call[1].as_array().elem();
  if (!form.is(ElemKind::Metric) || !map.is(ElemKind::Mat)) {
    return base::fail("{}, got {} and {}", rule, form.fmt(), map.fmt());
  }
  if (map.rows() != form.dimension()) {
    return base::fail(
        "`pull`: the map lands in the metric's space, so its rows match — got {} along {}",
        form.fmt(), map.fmt());
  }
  std::size_t k = map.columns();
  return eval::arith::zip::zip_sites(
      call.name, call[0].as_array(), call[1].as_array(), Elem::metric(k),
      [&](SiteIn g, SiteIn m, SiteOut out) -> Result<> {
        for (std::size_t i = 0; i < k; ++i) {
          for (std::size_t j = i; j < k; ++j) {
            out[metric_plane(k, i, j)] = pulled_entry(g, m, map, i, j);
          }
        }
        return {};
      });
}

std::optional<std::vector<double>> stated_numbers(const Value& value) {
  if (std::ranges::any_of(value::items_of(value), &Value::is_none)) return std::nullopt;
  return value::as_series(value);
}

}  // namespace sorvel_eval::builtins::linalg
