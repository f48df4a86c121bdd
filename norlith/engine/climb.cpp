// Precedence climbing: an operand, extended to the right by every operator that binds tightly
// enough.
#include <algorithm>
#include <bit>

#include "norlith/engine/engine.h"

namespace norlith::parse {
namespace {

/// Removes the earliest operator from the set, and returns it.
const Operator& take_first(OperatorSet& set, const OperatorTable& table) {
  const Operator& first = table.operators[std::countr_zero(set)];
  set &= set - 1;
  return first;
}

bool is_single(std::span<const tree::Edge> run, std::span<const KindId> kinds) {
  return run.size() == 1 && std::ranges::find(kinds, run.front().kind) != kinds.end();
}

}  // namespace

Outcome Engine::climb(const Entry& entry, Offset at, Ctx ctx) {
  const std::size_t base = stack_.size();
  Outcome longest_match = Outcome::miss();
  tree::Edge target;
  Outcome next = operand(entry, at, ctx);
  for (; next.is_match(); next = extend(entry, base, next.end(), ctx)) {
    if (entry.is_targeted) {
      if (!is_single(run_from(base), {&entry.kind, 1})) continue;
      target = stack_.back();
    }
    longest_match = next;
  }
  if (next.is_hard()) return next;
  if (entry.is_targeted) {
    cut(base);
    if (longest_match.is_match()) stack_.push_back(target);
  }
  return longest_match;
}

/// A prefix operator with its operand, or else an atom. Prefix operators ignore the minimum level.
Outcome Engine::operand(const Entry& entry, Offset at, Ctx ctx) {
  const OperatorTable& table = program_.tables[entry.table];
  const std::size_t base = stack_.size();
  for (OperatorSet untried = candidates(table, table.prefixes, at, ctx); untried != 0;) {
    const Operator& op = take_first(untried, table);
    Outcome outcome = token_and_operand(op, at, ctx);
    if (outcome.is_hard()) return outcome;
    if (outcome.is_match()) return wrap(op.kind, base, at, outcome.end());
  }
  return match(program_.steps[entry.rule], at, ctx, nullptr);
}

/// Applies the first operator that fits to the run from `base`, which ends at `at`. A miss leaves
/// that run alone.
Outcome Engine::extend(const Entry& entry, std::size_t base, Offset at, Ctx ctx) {
  const OperatorTable& table = program_.tables[entry.table];
  const Scope left{base, stack_.size(), nullptr};
  for (OperatorSet untried = candidates(table, entry.extending, at, ctx); untried != 0;) {
    const Operator& op = take_first(untried, table);
    if (op.targets && !is_single(run_from(base), *op.targets)) continue;
    Outcome outcome = op.is_infix ? token_and_operand(op, at, ctx)
                                  : match(program_.steps[op.token], at, ctx, &left);
    if (outcome.is_hard()) return outcome;
    if (outcome.is_match() && outcome.end() > at) {
      give_field(run_from(base).first(left.end - base), op.left_field);
      return wrap(op.kind, base, at, outcome.end());
    }
    cut(left.end);
  }
  return Outcome::miss();
}

Outcome Engine::token_and_operand(const Operator& op, Offset at, Ctx ctx) {
  const std::size_t base = stack_.size();
  Outcome outcome = match(program_.steps[op.token], at, ctx, nullptr);
  if (!outcome.is_match()) return outcome;
  outcome = reference(op.right, outcome.end(), ctx.under(op.right_field), nullptr);
  if (outcome.is_miss()) cut(base);
  return outcome;
}

OperatorSet Engine::candidates(const OperatorTable& table, OperatorSet wanted, Offset at, Ctx ctx) {
  wanted &= ~table.excluded[ctx.exclusions()];
  if (!is_quick_) return wanted;
  const Offset start = token_start(at, ctx);
  OperatorSet found = table.after_extras[byte_at(start)] | table.immediate[byte_at(at)];
  if (is_blank(byte_at(start))) {
    Offset past = start;
    while (is_blank(byte_at(past))) ++past;
    found &= table.past_blanks[byte_at(past)];
  }
  return wanted & found;
}

}  // namespace norlith::parse
