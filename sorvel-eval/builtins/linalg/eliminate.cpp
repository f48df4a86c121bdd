#include "sorvel-eval/builtins/linalg/eliminate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

#include "base/small_vector.h"
#include "sorvel-eval/arith/geometry.h"
#include "sorvel-eval/arith/plane_loops.h"
#include "sorvel-eval/builtins/linalg/construct.h"
#include "sorvel-eval/builtins/sites.h"

namespace sorvel_eval::builtins::linalg {
namespace {

using eval::arith::fiber::metric_plane;

/// The working copy of one site's matrix. Its entries stay doubles at either width, because the
/// tests for zero read them before they are narrowed.
class Matrix {
 public:
  Matrix(std::size_t rows, std::size_t columns)
      : rows_(rows), columns_(columns), entries_(rows * columns) {}

  std::size_t rows() const { return rows_; }
  double& at(std::size_t i, std::size_t j) { return entries_[i * columns_ + j]; }

  void load(SiteIn entries) { std::ranges::copy(entries, entries_.begin()); }
  void store(SiteOut entries) const { std::ranges::copy(entries_, entries.begin()); }

  void load_identity() {
    std::ranges::fill(entries_, 0.0);
    for (std::size_t i = 0; i < rows_; ++i) at(i, i) = 1;
  }

  /// The last row from `column` down with the largest entry there. A NaN is the largest of all.
  std::size_t pivot_row(std::size_t column) {
    auto size = [&](std::size_t i) {
      return std::bit_cast<std::uint64_t>(std::fabs(at(i, column)));
    };
    std::size_t best = column;
    for (std::size_t i = column + 1; i < rows_; ++i) {
      if (size(i) >= size(best)) best = i;
    }
    return best;
  }

  void swap_rows(std::size_t a, std::size_t b) {
    for (std::size_t j = 0; j < columns_; ++j) std::swap(at(a, j), at(b, j));
  }

  template <class T>
  void divide_row(std::size_t i, T divisor) {
    for (std::size_t j = 0; j < columns_; ++j) at(i, j) = static_cast<T>(at(i, j)) / divisor;
  }

  /// Takes `factor` times row `source` from row `i`, in the columns from `first` on.
  template <class T>
  void subtract_row(std::size_t i, std::size_t source, T factor, std::size_t first = 0) {
    for (std::size_t j = first; j < columns_; ++j) {
      at(i, j) = static_cast<T>(at(i, j)) - static_cast<T>(at(source, j)) * factor;
    }
  }

 private:
  std::size_t rows_;
  std::size_t columns_;
  base::SmallVector<double, 16> entries_;
};

/// Leaves in `b` the X with A·X = B, by Gauss–Jordan elimination. False when `a` is singular.
bool gauss_solve(Matrix& a, Matrix& b) {
  return num::at_width([&]<class T>(T) {
    for (std::size_t i = 0; i < a.rows(); ++i) {
      std::size_t pivot = a.pivot_row(i);
      if (a.at(pivot, i) == 0) return false;
      a.swap_rows(pivot, i);
      b.swap_rows(pivot, i);
      auto divisor = static_cast<T>(a.at(i, i));
      a.divide_row(i, divisor);
      b.divide_row(i, divisor);
      for (std::size_t k = 0; k < a.rows(); ++k) {
        if (k == i || a.at(k, i) == 0) continue;
        auto factor = static_cast<T>(a.at(k, i));
        a.subtract_row(k, i, factor);
        b.subtract_row(k, i, factor);
      }
    }
    return true;
  });
}

double det_site(Matrix& a) {
  return num::at_width([&]<class T>(T) -> double {
    T product = 1;
    for (std::size_t i = 0; i < a.rows(); ++i) {
      std::size_t pivot = a.pivot_row(i);
      if (a.at(pivot, i) == 0) return 0.0;
      if (pivot != i) {
        a.swap_rows(pivot, i);
        product = -product;
      }
      auto diagonal = static_cast<T>(a.at(i, i));
      product *= diagonal;
      for (std::size_t k = i + 1; k < a.rows(); ++k) {
        T factor = static_cast<T>(a.at(k, i)) / diagonal;
        if (factor != 0) a.subtract_row(k, i, factor, i);
      }
    }
    return product;
  });
}

Result<std::size_t> square_size(std::string_view name, const Elem& matrix) {
  if (matrix.rows() == matrix.columns()) return matrix.rows();
  return base::fail("`{}`: the matrix must be square; this fiber is {}", name, matrix.fmt());
}

/// The size of the square matrices that are the one argument.
Result<std::size_t> want_square(const BuiltinCall& call) {
  if (!call[0].is_array()) {
    return base::fail("`{}`: expected a Mat-fibered array, got {}", call.name, call[0].type_name());
  }
  const Elem& fiber = call[0].as_array().elem();
  if (fiber.is(ElemKind::Mat)) return square_size(call.name, fiber);
  return base::fail("`{}` must read the Mat fiber; this fiber is {}", call.name, fiber.fmt());
}

/// In both groups, the inverse keeps the first component and negates the others.
Result<Value> inverse_rotations(const ArrayData& field) {
  Planes planes = field.planes();
  for (std::size_t p = 1; p < planes.size(); ++p) {
    planes[p] = TRY(eval::arith::loops::negated(planes[p]));
  }
  return field_like(field, field.elem(), std::move(planes));
}

Result<Value> inverse_matrices(const ArrayData& field) {
  std::size_t n = TRY(square_size("inv", field.elem()));
  Matrix a(n, n);
  Matrix inverse(n, n);
  return map_sites(field, field.elem(), [&](SiteIn site, SiteOut out) -> Result<> {
    a.load(site);
    inverse.load_identity();
    if (!gauss_solve(a, inverse)) {
      return base::fail(
          "`inv`: this matrix is singular — invertibility is data-dependent, so the refusal lives "
          "at the value rather than in the fiber grammar (R:failure-modes, R:group-fiber)");
    }
    inverse.store(out);
    return {};
  });
}

Result<Value> inverse_metrics(const ArrayData& field) {
  std::size_t n = field.elem().dimension();
  Matrix a(n, n);
  Matrix inverse(n, n);
  return map_sites(field, field.elem(), [&](SiteIn site, SiteOut out) -> Result<> {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) a.at(i, j) = site[metric_plane(n, i, j)];
    }
    inverse.load_identity();
    if (!gauss_solve(a, inverse)) {
      return base::fail(
          "`inv`: this metric is degenerate — a Determined failure, as a singular matrix inverse "
          "is (R:failure-modes, R:group-fiber)");
    }
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i; j < n; ++j) {
        out[metric_plane(n, i, j)] = (inverse.at(i, j) + inverse.at(j, i)) * 0.5;
      }
    }
    return {};
  });
}

Result<ArrayRef> right_hand_side(const Value& b, const Elem& vector) {
  if (b.is_array() && b.as_array().elem() == vector) return b.array_ref();
  std::optional<std::vector<double>> numbers = stated_numbers(b);
  if (numbers && numbers->size() == vector.width()) return ArrayData::rank0(vector, *numbers);
  return base::fail("`solve`: `b` is a Vector<Real,{}> channel, and this is {}", vector.width(),
                    b.type_name());
}

}  // namespace

Result<Value> det(const BuiltinCall& call) {
  std::size_t n = TRY(want_square(call));
  Matrix a(n, n);
  return map_sites(call[0].as_array(), Elem::real(), [&a](SiteIn site, SiteOut out) -> Result<> {
    a.load(site);
    out[0] = det_site(a);
    return {};
  });
}

Result<Value> trace(const BuiltinCall& call) {
  std::size_t n = TRY(want_square(call));
  return map_sites(call[0].as_array(), Elem::real(), [n](SiteIn site, SiteOut out) -> Result<> {
    out[0] = -0.0;
    for (std::size_t i = 0; i < n; ++i) out[0] += site[i * n + i];
    return {};
  });
}

Result<Value> inv(const BuiltinCall& call) {
  if (const ArrayData* field = call[0].if_array()) {
    if (eval::arith::fiber::is_rotation(field->elem())) return inverse_rotations(*field);
    if (field->elem().is(ElemKind::Mat)) return inverse_matrices(*field);
    if (field->elem().is(ElemKind::Metric)) return inverse_metrics(*field);
  }
  return base::fail("`inv` must take a group-, Mat- or Metric-fibered array; this value is {}",
                    call[0].type_name());
}

Result<Value> solve(const BuiltinCall& call) {
  const ArrayData* system = call[0].if_array();
  if (!system)
    return base::fail("`solve`: `A` is a Mat-fibered array, got {}", call[0].type_name());
  const Elem& fiber = system->elem();
  if (!fiber.is(ElemKind::Mat)) {
    return base::fail("`solve`: `A` must be a Mat-fibered array; this fiber is {}", fiber.fmt());
  }
  std::size_t n = fiber.rows();
  if (fiber.columns() != n) {
    return base::fail("`solve`: the system must be square; this fiber is {}", fiber.fmt());
  }
  Elem vector = Elem::vec_of(Elem::real(), n);
  ArrayRef targets = TRY(right_hand_side(call[1], vector));

  Matrix a(n, n);
  Matrix x(n, 1);
  return eval::arith::zip::zip_sites(
      call.name, *system, *targets, vector, [&](SiteIn matrix, SiteIn b, SiteOut out) -> Result<> {
        a.load(matrix);
        x.load(b);
        if (!gauss_solve(a, x)) {
          return base::fail(
              "`solve`: this system is singular — invertibility is data-dependent, so the refusal "
              "lives at the value (R:failure-modes, R:group-fiber)");
        }
        x.store(out);
        return {};
      });
}

}  // namespace sorvel_eval::builtins::linalg
