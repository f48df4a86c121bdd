#include "sorvel/kernel/lower/builtins/linear_algebra.h"

#include "sorvel/kernel/lower/builtins/families.h"

namespace sorvel::kernel::lower {
namespace {

using builtins::BuiltinId;

using enum BOp;

/// A matrix in registers, of `size` rows and, unless stated, as many columns.
class Matrix {
 public:
  Matrix(Lowering& lowering, std::string name, std::size_t size,
         base::FunctionRef<Ex(std::size_t)> entry, std::optional<std::size_t> columns = {})
      : lowering_(lowering), name_(std::move(name)), size_(size), columns_(columns.value_or(size)) {
    for (std::size_t k = 0; k < size * columns_; ++k) {
      entries_.push_back(lowering.emitter.variable(base::format("{}_{}", name_, k), entry(k)));
    }
  }

  Ex operator()(std::size_t row, std::size_t column) {
    return lowering_.build.r(entry(row, column));
  }

  /// The row from `k` on whose entry in column `k` is largest. The last of equals or of NaNs wins.
  Ex pivot_row(std::size_t k) {
    auto magnitude = [&](std::size_t row) {
      return lowering_.build.call(Fun::Abs, (*this)(row, k));
    };
    Reg largest = lowering_.emitter.variable(base::format("{}_pm{}", name_, k), magnitude(k));
    Reg pivot =
        lowering_.emitter.variable(base::format("{}_pv{}", name_, k), lowering_.build.integer(k));
    for (std::size_t row = k + 1; row < size_; ++row) {
      Ex wins = lowering_.emitter.let(
          base::format("{}_pb{}_{}", name_, k, row),
          lowering_.build.bin(Or,
                              lowering_.build.bin(Ge, magnitude(row), lowering_.build.r(largest)),
                              lowering_.build.call(Fun::IsNan, magnitude(row))));
      lowering_.emitter.assign(
          pivot, lowering_.build.sel(wins, lowering_.build.integer(row), lowering_.build.r(pivot)));
      lowering_.emitter.assign(
          largest, lowering_.build.sel(wins, magnitude(row), lowering_.build.r(largest)));
    }
    return lowering_.build.r(pivot);
  }

  /// Exchanges row `k` with the row `other`, which is not above it.
  void swap_rows(std::size_t k, Ex other) {
    for (std::size_t column = 0; k + 1 < size_ && column < columns_; ++column) {
      Ex saved =
          lowering_.emitter.let(base::format("{}_sw{}_{}", name_, k, column), (*this)(k, column));
      for (std::size_t row = k + 1; row < size_; ++row) {
        Ex chosen = lowering_.build.bin(IEq, other, lowering_.build.integer(row));
        lowering_.emitter.assign(entry(k, column), lowering_.build.sel(chosen, (*this)(row, column),
                                                                       (*this)(k, column)));
        lowering_.emitter.assign(entry(row, column),
                                 lowering_.build.sel(chosen, saved, (*this)(row, column)));
      }
    }
  }

  void divide_row(std::size_t row, Ex divisor) {
    for (std::size_t column = 0; column < columns_; ++column) {
      lowering_.emitter.assign(entry(row, column),
                               lowering_.build.bin(Div, (*this)(row, column), divisor));
    }
  }

  /// Takes `factor` times row `k` from `row`. A zero factor changes nothing, even beside
  /// infinities.
  void subtract_row(std::size_t row, Ex factor, std::size_t k, std::size_t first_column = 0) {
    for (std::size_t column = first_column; column < columns_; ++column) {
      Ex old = (*this)(row, column);
      Ex reduced =
          lowering_.build.bin(Sub, old, lowering_.build.bin(Mul, factor, (*this)(k, column)));
      lowering_.emitter.assign(
          entry(row, column),
          lowering_.build.sel(lowering_.build.bin(Eq, factor, lowering_.build.real(0.0)), old,
                              reduced));
    }
  }

 private:
  Reg entry(std::size_t row, std::size_t column) const { return entries_[row * columns_ + column]; }

  Lowering& lowering_;
  std::string name_;
  std::size_t size_;
  std::size_t columns_;
  std::vector<Reg> entries_;
};

Matrix argument_matrix(Lowering& lowering, const CallNode& call) {
  return Matrix(lowering, reg_name("mx", call.node), lowering.context.elem_of(call.args[0]).rows(),
                [&](std::size_t k) { return lowering.values.real_at(call.args[0], k); });
}

Ex sum_of_products(Lowering& lowering, std::optional<Ex> sum, NodeId x, NodeId y) {
  for (std::size_t j = 0; j < lowering.context.elem_of(x).dim(); ++j) {
    sum = lowering.build.join(
        Add, sum,
        lowering.build.bin(Mul, lowering.values.real_at(x, j), lowering.values.real_at(y, j)));
  }
  return *sum;
}

/// Starting from 0.0 turns a sum of negative zeros into 0.0.
void dot(Lowering& lowering, const CallNode& call) {
  lowering.values.put(
      call.node, sum_of_products(lowering, lowering.build.real(0.0), call.args[0], call.args[1]));
}

void norm(Lowering& lowering, const CallNode& call) {
  Ex squares = sum_of_products(lowering, std::nullopt, call.args[0], call.args[0]);
  lowering.values.put(call.node, lowering.build.call(Fun::Sqrt, squares));
}

/// The diagonal summed from its first entry, as the evaluator sums it from -0.0.
void trace(Lowering& lowering, const CallNode& call) {
  std::size_t size = lowering.context.elem_of(call.args[0]).rows();
  std::optional<Ex> sum;
  for (std::size_t k = 0; k < size; ++k) {
    sum = lowering.build.join(Add, sum, lowering.values.real_at(call.args[0], k * size + k));
  }
  lowering.values.put(call.node, *sum);
}

void transpose(Lowering& lowering, const CallNode& call) {
  const value::Elem& fiber = lowering.context.elem_of(call.args[0]);
  std::size_t rows = fiber.rows();
  lowering.values.put(call.node, [&](std::size_t k) {
    return lowering.values.real_at(call.args[0], (k % rows) * fiber.columns() + k / rows);
  });
}

void det(Lowering& lowering, const CallNode& call) {
  std::size_t size = lowering.context.elem_of(call.args[0]).rows();
  Matrix matrix = argument_matrix(lowering, call);
  Reg product = lowering.emitter.variable(reg_name("dt", call.node), lowering.build.real(1.0));
  Reg singular =
      lowering.emitter.variable(reg_name("dd", call.node), lowering.build.boolean(false));
  for (std::size_t k = 0; k < size; ++k) {
    Ex pivot_row = matrix.pivot_row(k);
    matrix.swap_rows(k, pivot_row);
    Ex swapped = lowering.build.bin(INe, pivot_row, lowering.build.integer(k));
    Ex signed_product = lowering.build.sel(swapped, lowering.build.neg(lowering.build.r(product)),
                                           lowering.build.r(product));
    lowering.emitter.assign(product, lowering.build.bin(Mul, signed_product, matrix(k, k)));
    lowering.emitter.assign(
        singular,
        lowering.build.bin(Or, lowering.build.r(singular),
                           lowering.build.bin(Eq, matrix(k, k), lowering.build.real(0.0))));
    for (std::size_t row = k + 1; row < size; ++row) {
      Ex factor = lowering.emitter.let(reg_name("df", call.node, {k, row}),
                                       lowering.build.bin(Div, matrix(row, k), matrix(k, k)));
      matrix.subtract_row(row, factor, k, k + 1);
    }
  }
  lowering.values.put(call.node,
                      lowering.build.sel(lowering.build.r(singular), lowering.build.real(0.0),
                                         lowering.build.r(product)));
}

/// Leaves in `right` the X with A·X = B of the argument A and the B that `right` holds, by
/// Gauss–Jordan elimination, and answers whether A is regular.
Ex eliminate(Lowering& lowering, const CallNode& call, Matrix& right) {
  std::size_t size = lowering.context.elem_of(call.args[0]).rows();
  Matrix matrix = argument_matrix(lowering, call);
  Reg regular = lowering.emitter.variable(reg_name("gs", call.node), lowering.build.boolean(true));
  for (std::size_t k = 0; k < size; ++k) {
    Ex pivot_row = matrix.pivot_row(k);
    matrix.swap_rows(k, pivot_row);
    right.swap_rows(k, pivot_row);
    Ex pivot = lowering.emitter.let(reg_name("gd", call.node, {k}), matrix(k, k));
    lowering.emitter.assign(
        regular, lowering.build.bin(And, lowering.build.r(regular),
                                    lowering.build.bin(Ne, pivot, lowering.build.real(0.0))));
    matrix.divide_row(k, pivot);
    right.divide_row(k, pivot);
    for (std::size_t row = 0; row < size; ++row) {
      if (row == k) continue;
      Ex factor = lowering.emitter.let(reg_name("gf", call.node, {k, row}), matrix(row, k));
      matrix.subtract_row(row, factor, k);
      right.subtract_row(row, factor, k);
    }
  }
  return lowering.build.r(regular);
}

void inv(Lowering& lowering, const CallNode& call) {
  std::size_t size = lowering.context.elem_of(call.args[0]).rows();
  Matrix inverse(lowering, reg_name("id", call.node), size, [&](std::size_t k) {
    return lowering.build.real(k / size == k % size ? 1.0 : 0.0);
  });
  lowering.guards.check(eliminate(lowering, call, inverse), FailCode::Singular);
  lowering.values.put(call.node, [&](std::size_t k) { return inverse(k / size, k % size); });
}

void solve(Lowering& lowering, const CallNode& call) {
  std::size_t size = lowering.context.elem_of(call.args[0]).rows();
  Matrix answer(
      lowering, reg_name("sb", call.node), size,
      [&](std::size_t k) { return lowering.values.real_at(call.args[1], k); }, 1);
  lowering.guards.check(eliminate(lowering, call, answer), FailCode::SingularSystem);
  lowering.values.put(call.node, [&](std::size_t k) { return answer(k, 0); });
}

/// Zeros off the diagonal are 0.0, as the evaluator fills them.
void diag(Lowering& lowering, const CallNode& call) {
  const auto& diagonal = lowering.context.graph.as<Op::List>(call.args[0])->items;
  std::size_t size = diagonal.size();
  lowering.values.put(call.node, [&](std::size_t k) {
    if (k / size != k % size) return lowering.build.real(0.0);
    return lowering.values.real_at(diagonal[k / size], 0);
  });
}

constexpr BuiltinLowering rows[] = {{BuiltinId::Dot, dot},     {BuiltinId::Norm, norm},
                                    {BuiltinId::Det, det},     {BuiltinId::Inv, inv},
                                    {BuiltinId::Trace, trace}, {BuiltinId::Transpose, transpose},
                                    {BuiltinId::Solve, solve}, {BuiltinId::Diag, diag}};

constexpr FamilyLowerings lowerings = placed_in(Family::LinearAlgebra, rows);

}  // namespace

const FamilyLowerings& linear_algebra_builtins() { return lowerings; }

}  // namespace sorvel::kernel::lower
