#include "sorvel/kernel/lower/row_positions.h"

#include <algorithm>

#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {

Ex RowPositions::from_row_base(Ex value, const Forms& forms) {
  if (!offsets_) return value;
  std::optional<ex::Bin> sum = unit_.exprs.as<ex::Bin>(value);
  std::optional<ex::Bin> product =
      sum && sum->op == BOp::IAdd ? unit_.exprs.as<ex::Bin>(sum->left) : std::nullopt;
  if (!product || product->op != BOp::IMul) return value;
  std::optional<Position> found = position(value, forms);
  if (!found || !found->moves) return value;
  Ex offset = build_.constant(found->delta) ? found->delta : build_.r(call_offset(found->delta));
  Ex base = folded(BOp::IAdd, build_.r(row_base(found->row)), offset);
  return build_.bin(BOp::IAdd, base, build_.r(variable_));
}

std::optional<RowPositions::Position> RowPositions::position(Ex expression, const Forms& forms) {
  Ex zero = build_.integer(0);
  Form form = learned_.form_of(expression, forms);
  if (form.moves() && !form.window) {
    Ex offset = build_.integer(form.offset);
    if (!form.origin) return Position{zero, offset, true};
    // So that the reads of rows above and below share the row's position.
    std::optional<Position> origin = position(*form.origin, forms);
    if (!origin || origin->moves) return std::nullopt;
    return Position{origin->row, folded(BOp::IAdd, origin->delta, offset), true};
  }
  Ex operation = form.kind == Form::Kind::Invariant ? form.invariant : expression;
  if (unit_.exprs.as<ex::I>(operation)) return Position{zero, operation};
  std::optional<ex::Bin> bin = unit_.exprs.as<ex::Bin>(operation);
  if (!bin || (bin->op != BOp::IAdd && bin->op != BOp::ISub && bin->op != BOp::IMul)) {
    if (form.kind == Form::Kind::Invariant) return Position{operation, zero};
    return std::nullopt;
  }
  std::optional<Position> left = position(bin->left, forms);
  std::optional<Position> right = left ? position(bin->right, forms) : std::nullopt;
  if (!right) return std::nullopt;
  if (bin->op == BOp::IMul) {
    std::optional<Ex> by = stride(*right);
    if (left->moves || !by) return std::nullopt;
    return Position{folded(BOp::IMul, left->row, *by), folded(BOp::IMul, left->delta, *by)};
  }
  if (right->moves && (left->moves || bin->op == BOp::ISub)) return std::nullopt;
  return Position{folded(bin->op, left->row, right->row),
                  folded(bin->op, left->delta, right->delta), left->moves || right->moves};
}

std::optional<Ex> RowPositions::stride(const Position& factor) const {
  if (factor.moves) return std::nullopt;
  if (build_.constant(factor.row) == 0) return factor.delta;
  if (build_.constant(factor.delta) != 0) return std::nullopt;
  std::vector<Reg> read;
  regs_in(unit_.exprs, factor.row, read);
  bool constant =
      std::ranges::all_of(read, [&](Reg reg) { return offsets_->constants.contains(reg); });
  return constant ? std::optional(factor.row) : std::nullopt;
}

Ex RowPositions::folded(BOp op, Ex left, Ex right) {
  std::optional<std::int64_t> first = build_.constant(left);
  std::optional<std::int64_t> second = build_.constant(right);
  if (op == BOp::IMul && (first == 0 || second == 0)) return build_.integer(0);
  if (op == BOp::IMul && first == 1) return right;
  if ((op == BOp::IMul && second == 1) || (op != BOp::IMul && second == 0)) return left;
  if (op == BOp::IAdd && first == 0) return right;
  Ex result = build_.bin(op, left, right);
  std::optional<std::int64_t> value = build_.folded(result);
  return value ? build_.integer(*value) : result;
}

Reg RowPositions::row_base(Ex row) {
  auto [found, added] = row_positions_.try_emplace(row);
  if (added) {
    found->second = build_.reg("row_base", Ty::Int);
    row_bases_.push_back(stmt::Let{found->second, row});
  }
  return found->second;
}

Reg RowPositions::call_offset(Ex delta) {
  auto [found, added] = offsets_->registers.try_emplace(delta);
  if (added) {
    found->second = build_.reg("read_offset", Ty::Int);
    offsets_->lets.push_back(stmt::Let{found->second, delta});
  }
  return found->second;
}

}  // namespace sorvel::kernel::lower
