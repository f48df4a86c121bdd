// Contractions and small matrices. An elimination is unrolled into selects over one register for
// each entry, so that it runs at every site of a chain without a branch.

#include "sorvel/kernel/lower/builtins/builtins.h"

namespace sorvel::kernel::lower {
namespace {

using builtins::BuiltinId;

using enum BOp;

/// A square matrix in registers.
class Matrix {
 public:
  Matrix(Lo& lo, std::string name, std::size_t size, base::FunctionRef<Ex(std::size_t)> entry)
      : lo_(lo), name_(std::move(name)), size_(size) {
    for (std::size_t k = 0; k < size * size; ++k) {
      entries_.push_back(lo.variable(base::format("{}_{}", name_, k), entry(k)));
    }
  }

  Ex operator()(std::size_t row, std::size_t column) { return lo_.r(entry(row, column)); }

  /// The row from `k` on whose entry in column `k` is largest. The last of equals or of NaNs wins.
  Ex pivot_row(std::size_t k) {
    auto magnitude = [&](std::size_t row) { return lo_.call(Fun::Abs, (*this)(row, k)); };
    Reg largest = lo_.variable(base::format("{}_pm{}", name_, k), magnitude(k));
    Reg pivot = lo_.variable(base::format("{}_pv{}", name_, k), lo_.integer(k));
    for (std::size_t row = k + 1; row < size_; ++row) {
      Ex wins = lo_.let(base::format("{}_pb{}_{}", name_, k, row),
                        lo_.bin(Or, lo_.bin(Ge, magnitude(row), lo_.r(largest)),
                                lo_.call(Fun::IsNan, magnitude(row))));
      lo_.assign(pivot, lo_.sel(wins, lo_.integer(row), lo_.r(pivot)));
      lo_.assign(largest, lo_.sel(wins, magnitude(row), lo_.r(largest)));
    }
    return lo_.r(pivot);
  }

  /// Exchanges row `k` with the row `other`, which is not above it.
  void swap_rows(std::size_t k, Ex other) {
    for (std::size_t column = 0; k + 1 < size_ && column < size_; ++column) {
      Ex saved = lo_.let(base::format("{}_sw{}_{}", name_, k, column), (*this)(k, column));
      for (std::size_t row = k + 1; row < size_; ++row) {
        Ex chosen = lo_.bin(IEq, other, lo_.integer(row));
        lo_.assign(entry(k, column), lo_.sel(chosen, (*this)(row, column), (*this)(k, column)));
        lo_.assign(entry(row, column), lo_.sel(chosen, saved, (*this)(row, column)));
      }
    }
  }

  void divide_row(std::size_t row, Ex divisor) {
    for (std::size_t column = 0; column < size_; ++column) {
      lo_.assign(entry(row, column), lo_.bin(Div, (*this)(row, column), divisor));
    }
  }

  /// Takes `factor` times row `k` from `row`. A zero factor changes nothing, even beside
  /// infinities.
  void subtract_row(std::size_t row, Ex factor, std::size_t k, std::size_t first_column = 0) {
    for (std::size_t column = first_column; column < size_; ++column) {
      Ex old = (*this)(row, column);
      Ex reduced = lo_.bin(Sub, old, lo_.bin(Mul, factor, (*this)(k, column)));
      lo_.assign(entry(row, column), lo_.sel(lo_.bin(Eq, factor, lo_.real(0.0)), old, reduced));
    }
  }

 private:
  Reg entry(std::size_t row, std::size_t column) const { return entries_[row * size_ + column]; }

  Lo& lo_;
  std::string name_;
  std::size_t size_;
  std::vector<Reg> entries_;
};

Matrix argument_matrix(Lo& lo, const Call& call) {
  return Matrix(lo, reg_name("mx", call.node), lo.elem_of(call.args[0]).rows(),
                [&](std::size_t k) { return lo.real_at(call.args[0], k); });
}

Ex sum_of_products(Lo& lo, std::optional<Ex> sum, NodeId x, NodeId y) {
  for (std::size_t j = 0; j < lo.elem_of(x).dim(); ++j) {
    sum = lo.join(Add, sum, lo.bin(Mul, lo.real_at(x, j), lo.real_at(y, j)));
  }
  return *sum;
}

/// Starting from 0.0 turns a sum of negative zeros into 0.0.
void dot(Lo& lo, const Call& call) {
  lo.put(call.node, sum_of_products(lo, lo.real(0.0), call.args[0], call.args[1]));
}

void norm(Lo& lo, const Call& call) {
  Ex squares = sum_of_products(lo, std::nullopt, call.args[0], call.args[0]);
  lo.put(call.node, lo.call(Fun::Sqrt, squares));
}

void det(Lo& lo, const Call& call) {
  std::size_t size = lo.elem_of(call.args[0]).rows();
  Matrix matrix = argument_matrix(lo, call);
  Reg product = lo.variable(reg_name("dt", call.node), lo.real(1.0));
  Reg singular = lo.variable(reg_name("dd", call.node), lo.boolean(false));
  for (std::size_t k = 0; k < size; ++k) {
    Ex pivot_row = matrix.pivot_row(k);
    matrix.swap_rows(k, pivot_row);
    Ex swapped = lo.bin(INe, pivot_row, lo.integer(k));
    Ex signed_product = lo.sel(swapped, lo.neg(lo.r(product)), lo.r(product));
    lo.assign(product, lo.bin(Mul, signed_product, matrix(k, k)));
    lo.assign(singular, lo.bin(Or, lo.r(singular), lo.bin(Eq, matrix(k, k), lo.real(0.0))));
    for (std::size_t row = k + 1; row < size; ++row) {
      Ex factor =
          lo.let(reg_name("df", call.node, {k, row}), lo.bin(Div, matrix(row, k), matrix(k, k)));
      matrix.subtract_row(row, factor, k, k + 1);
    }
  }
  lo.put(call.node, lo.sel(lo.r(singular), lo.real(0.0), lo.r(product)));
}

/// By Gauss–Jordan elimination.
void inv(Lo& lo, const Call& call) {
  std::size_t size = lo.elem_of(call.args[0]).rows();
  Matrix matrix = argument_matrix(lo, call);
  Matrix inverse(lo, reg_name("id", call.node), size,
                 [&](std::size_t k) { return lo.real(k / size == k % size ? 1.0 : 0.0); });
  Reg regular = lo.variable(reg_name("gs", call.node), lo.boolean(true));
  for (std::size_t k = 0; k < size; ++k) {
    Ex pivot_row = matrix.pivot_row(k);
    matrix.swap_rows(k, pivot_row);
    inverse.swap_rows(k, pivot_row);
    Ex pivot = lo.let(reg_name("gd", call.node, {k}), matrix(k, k));
    lo.assign(regular, lo.bin(And, lo.r(regular), lo.bin(Ne, pivot, lo.real(0.0))));
    matrix.divide_row(k, pivot);
    inverse.divide_row(k, pivot);
    for (std::size_t row = 0; row < size; ++row) {
      if (row == k) continue;
      Ex factor = lo.let(reg_name("gf", call.node, {k, row}), matrix(row, k));
      matrix.subtract_row(row, factor, k);
      inverse.subtract_row(row, factor, k);
    }
  }
  lo.check(lo.r(regular), FailCode::Singular);
  lo.put(call.node, [&](std::size_t k) { return inverse(k / size, k % size); });
}

constexpr BuiltinLowering rows[] = {
    {BuiltinId::Dot, dot}, {BuiltinId::Norm, norm}, {BuiltinId::Det, det}, {BuiltinId::Inv, inv}};

}  // namespace

std::span<const BuiltinLowering> linear_algebra_builtins() { return rows; }

}  // namespace sorvel::kernel::lower
