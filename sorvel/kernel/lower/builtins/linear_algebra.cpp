#include "sorvel/kernel/lower/builtins/linear_algebra.h"

#include "sorvel/kernel/lower/builtins/families.h"

namespace sorvel::kernel::lower {
namespace {

using builtins::BuiltinId;

using enum BOp;

/// A square matrix in registers.
class Matrix {
 public:
  Matrix(Lowering& lowering, std::string name, std::size_t size,
         base::FunctionRef<Ex(std::size_t)> entry)
      : lowering_(lowering), name_(std::move(name)), size_(size) {
    for (std::size_t k = 0; k < size * size; ++k) {
      entries_.push_back(lowering.variable(base::format("{}_{}", name_, k), entry(k)));
    }
  }

  Ex operator()(std::size_t row, std::size_t column) { return lowering_.r(entry(row, column)); }

  /// The row from `k` on whose entry in column `k` is largest. The last of equals or of NaNs wins.
  Ex pivot_row(std::size_t k) {
    auto magnitude = [&](std::size_t row) { return lowering_.call(Fun::Abs, (*this)(row, k)); };
    Reg largest = lowering_.variable(base::format("{}_pm{}", name_, k), magnitude(k));
    Reg pivot = lowering_.variable(base::format("{}_pv{}", name_, k), lowering_.integer(k));
    for (std::size_t row = k + 1; row < size_; ++row) {
      Ex wins =
          lowering_.let(base::format("{}_pb{}_{}", name_, k, row),
                        lowering_.bin(Or, lowering_.bin(Ge, magnitude(row), lowering_.r(largest)),
                                      lowering_.call(Fun::IsNan, magnitude(row))));
      lowering_.assign(pivot, lowering_.sel(wins, lowering_.integer(row), lowering_.r(pivot)));
      lowering_.assign(largest, lowering_.sel(wins, magnitude(row), lowering_.r(largest)));
    }
    return lowering_.r(pivot);
  }

  /// Exchanges row `k` with the row `other`, which is not above it.
  void swap_rows(std::size_t k, Ex other) {
    for (std::size_t column = 0; k + 1 < size_ && column < size_; ++column) {
      Ex saved = lowering_.let(base::format("{}_sw{}_{}", name_, k, column), (*this)(k, column));
      for (std::size_t row = k + 1; row < size_; ++row) {
        Ex chosen = lowering_.bin(IEq, other, lowering_.integer(row));
        lowering_.assign(entry(k, column),
                         lowering_.sel(chosen, (*this)(row, column), (*this)(k, column)));
        lowering_.assign(entry(row, column), lowering_.sel(chosen, saved, (*this)(row, column)));
      }
    }
  }

  void divide_row(std::size_t row, Ex divisor) {
    for (std::size_t column = 0; column < size_; ++column) {
      lowering_.assign(entry(row, column), lowering_.bin(Div, (*this)(row, column), divisor));
    }
  }

  /// Takes `factor` times row `k` from `row`. A zero factor changes nothing, even beside
  /// infinities.
  void subtract_row(std::size_t row, Ex factor, std::size_t k, std::size_t first_column = 0) {
    for (std::size_t column = first_column; column < size_; ++column) {
      Ex old = (*this)(row, column);
      Ex reduced = lowering_.bin(Sub, old, lowering_.bin(Mul, factor, (*this)(k, column)));
      lowering_.assign(entry(row, column),
                       lowering_.sel(lowering_.bin(Eq, factor, lowering_.real(0.0)), old, reduced));
    }
  }

 private:
  Reg entry(std::size_t row, std::size_t column) const { return entries_[row * size_ + column]; }

  Lowering& lowering_;
  std::string name_;
  std::size_t size_;
  std::vector<Reg> entries_;
};

Matrix argument_matrix(Lowering& lowering, const CallNode& call) {
  return Matrix(lowering, reg_name("mx", call.node), lowering.elem_of(call.args[0]).rows(),
                [&](std::size_t k) { return lowering.real_at(call.args[0], k); });
}

Ex sum_of_products(Lowering& lowering, std::optional<Ex> sum, NodeId x, NodeId y) {
  for (std::size_t j = 0; j < lowering.elem_of(x).dim(); ++j) {
    sum =
        lowering.join(Add, sum, lowering.bin(Mul, lowering.real_at(x, j), lowering.real_at(y, j)));
  }
  return *sum;
}

/// Starting from 0.0 turns a sum of negative zeros into 0.0.
void dot(Lowering& lowering, const CallNode& call) {
  lowering.put(call.node,
               sum_of_products(lowering, lowering.real(0.0), call.args[0], call.args[1]));
}

void norm(Lowering& lowering, const CallNode& call) {
  Ex squares = sum_of_products(lowering, std::nullopt, call.args[0], call.args[0]);
  lowering.put(call.node, lowering.call(Fun::Sqrt, squares));
}

void det(Lowering& lowering, const CallNode& call) {
  std::size_t size = lowering.elem_of(call.args[0]).rows();
  Matrix matrix = argument_matrix(lowering, call);
  Reg product = lowering.variable(reg_name("dt", call.node), lowering.real(1.0));
  Reg singular = lowering.variable(reg_name("dd", call.node), lowering.boolean(false));
  for (std::size_t k = 0; k < size; ++k) {
    Ex pivot_row = matrix.pivot_row(k);
    matrix.swap_rows(k, pivot_row);
    Ex swapped = lowering.bin(INe, pivot_row, lowering.integer(k));
    Ex signed_product =
        lowering.sel(swapped, lowering.neg(lowering.r(product)), lowering.r(product));
    lowering.assign(product, lowering.bin(Mul, signed_product, matrix(k, k)));
    lowering.assign(singular, lowering.bin(Or, lowering.r(singular),
                                           lowering.bin(Eq, matrix(k, k), lowering.real(0.0))));
    for (std::size_t row = k + 1; row < size; ++row) {
      Ex factor = lowering.let(reg_name("df", call.node, {k, row}),
                               lowering.bin(Div, matrix(row, k), matrix(k, k)));
      matrix.subtract_row(row, factor, k, k + 1);
    }
  }
  lowering.put(call.node,
               lowering.sel(lowering.r(singular), lowering.real(0.0), lowering.r(product)));
}

/// By Gauss–Jordan elimination.
void inv(Lowering& lowering, const CallNode& call) {
  std::size_t size = lowering.elem_of(call.args[0]).rows();
  Matrix matrix = argument_matrix(lowering, call);
  Matrix inverse(lowering, reg_name("id", call.node), size,
                 [&](std::size_t k) { return lowering.real(k / size == k % size ? 1.0 : 0.0); });
  Reg regular = lowering.variable(reg_name("gs", call.node), lowering.boolean(true));
  for (std::size_t k = 0; k < size; ++k) {
    Ex pivot_row = matrix.pivot_row(k);
    matrix.swap_rows(k, pivot_row);
    inverse.swap_rows(k, pivot_row);
    Ex pivot = lowering.let(reg_name("gd", call.node, {k}), matrix(k, k));
    lowering.assign(regular, lowering.bin(And, lowering.r(regular),
                                          lowering.bin(Ne, pivot, lowering.real(0.0))));
    matrix.divide_row(k, pivot);
    inverse.divide_row(k, pivot);
    for (std::size_t row = 0; row < size; ++row) {
      if (row == k) continue;
      Ex factor = lowering.let(reg_name("gf", call.node, {k, row}), matrix(row, k));
      matrix.subtract_row(row, factor, k);
      inverse.subtract_row(row, factor, k);
    }
  }
  lowering.check(lowering.r(regular), FailCode::Singular);
  lowering.put(call.node, [&](std::size_t k) { return inverse(k / size, k % size); });
}

constexpr BuiltinLowering rows[] = {
    {BuiltinId::Dot, dot}, {BuiltinId::Norm, norm}, {BuiltinId::Det, det}, {BuiltinId::Inv, inv}};

constexpr FamilyLowerings lowerings = placed_in(Family::LinearAlgebra, rows);

}  // namespace

const FamilyLowerings& linear_algebra_builtins() { return lowerings; }

}  // namespace sorvel::kernel::lower
