#include "sorvel/kernel/bytecode/assembler.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace sorvel::kernel::bytecode {

std::size_t Assembler::hash(const Ins& ins) {
  std::size_t hash = std::to_underlying(ins.op) << 8 | ins.mode;
  for (std::uint32_t field : {ins.a, ins.b, ins.c, ins.d}) hash = base::hash_combine(hash, field);
  return hash;
}

Register Assembler::add_register(Word initial, Facts facts) {
  program_.registers.push_back(initial);
  facts_.push_back(facts);
  return facts_.size() - 1;
}

Register Assembler::konst(Word word) {
  std::size_t hash = std::hash<Word>()(word);
  auto holds_word = [&](Register known) { return holds(known, word); };
  if (std::optional<Register> known = constants_.find(hash, holds_word)) return *known;
  Register added = add_register(word, {.is_constant = true});
  constants_.add(hash, added);
  return added;
}

Register Assembler::fresh() { return add_register(0, {.depth = loop_depth_}); }
Register Assembler::variable() {
  return add_register(0, {.is_stable = false, .depth = std::numeric_limits<std::uint32_t>::max()});
}

Register Assembler::snapshot(Register reg) {
  return facts_[reg].is_stable ? reg : value({.op = Op::Mov, .b = reg});
}

bool Assembler::holds(Register reg, Word word) const {
  return facts_[reg].is_constant && program_.registers[reg] == word;
}

bool Assembler::reads_only_stable(const Ins& ins) const {
  return std::ranges::all_of(ins.reads(), [&](Register reg) { return facts_[reg].is_stable; });
}

std::optional<Register> Assembler::simplified(const Ins& ins) const {
  if (ins.op == Op::IAdd && holds(ins.b, 0)) return ins.c;
  if ((ins.op == Op::IAdd || ins.op == Op::ISub) && holds(ins.c, 0)) return ins.b;
  if (ins.op == Op::IMul && (holds(ins.b, 0) || holds(ins.c, 1))) return ins.b;
  return std::nullopt;
}

std::optional<Assembler::Offset> Assembler::offset_of(const Ins& ins) const {
  auto constant = [&](Register reg) { return facts_[reg].is_constant; };
  if (ins.op == Op::IAdd && constant(ins.c)) return Offset{ins.b, program_.registers[ins.c]};
  if (ins.op == Op::IAdd && constant(ins.b)) return Offset{ins.c, program_.registers[ins.b]};
  if (ins.op == Op::ISub && constant(ins.c)) return Offset{ins.b, 0 - program_.registers[ins.c]};
  return std::nullopt;
}

void Assembler::remember(const Ins& ins, Register result) {
  known_.add(hash(ins), remembered_.size());
  remembered_.push_back({ins, result});
}

std::optional<Register> Assembler::recalled(const Ins& ins) const {
  auto is_same = [&](std::uint32_t at) { return remembered_[at].ins == ins; };
  std::optional<std::uint32_t> at = known_.find(hash(ins), is_same);
  return at ? std::optional(remembered_[*at].result) : std::nullopt;
}

Register Assembler::value(Ins ins) {
  if (std::optional<Register> same = simplified(ins)) return *same;
  ins.a = 0;
  // Only what is repeatable is remembered, and the registers that it reads stay stable or not.
  if (std::optional<Register> known = recalled(ins)) return *known;
  bool repeatable = !ins.loads() && reads_only_stable(ins);

  std::uint32_t deepest = 0;
  for (Register reg : ins.reads()) deepest = std::max(deepest, depth(reg));
  Register result = fresh();
  facts_[result].depth = deepest;
  if (repeatable) remember(ins, result);
  if (!repeatable) ++unremembered_values_;
  if (repeatable && ins.op == Op::IAdd) facts_[result].sum = ins;
  if (repeatable) facts_[result].offset = offset_of(ins);
  ins.a = result;
  emit(ins);
  return result;
}

void Assembler::check(Register condition, Register guard, std::uint32_t code) {
  Ins ins{.op = Op::Check, .a = condition, .b = guard, .c = code};
  if (holds(condition, true) || recalled(ins)) return;
  if (reads_only_stable(ins)) remember(ins, condition);
  emit(ins);
}

void Assembler::assign(Register variable, Register source, std::size_t computed_from) {
  if (position() > computed_from && program_.code.back().a == source) {
    Ins& last = program_.code.back();
    if (!reads_only_stable(last) || last.loads()) {
      last.a = variable;  // Nothing remembers this result, so it can go straight there.
      return;
    }
  }
  emit({.op = Op::Mov, .a = variable, .b = source});
}

std::optional<Ins> Assembler::as_sum(Register reg) const { return facts_[reg].sum; }

std::optional<Assembler::Offset> Assembler::as_offset(Register reg) const {
  return facts_[reg].offset;
}

std::uint32_t Assembler::emit(Ins ins) {
  program_.code.push_back(ins);
  return position() - 1;
}

void Assembler::close_scope(std::size_t opened) {
  for (; remembered_.size() > opened; remembered_.pop_back()) {
    known_.remove(hash(remembered_.back().ins), remembered_.size() - 1);
  }
}

}  // namespace sorvel::kernel::bytecode
