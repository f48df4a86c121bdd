#include "sorvel/kernel/bytecode/passes.h"

#include <algorithm>
#include <optional>
#include <ranges>
#include <span>
#include <utility>

namespace sorvel::kernel::bytecode {

void for_each_written(const Program& program, const Ins& ins,
                      base::FunctionRef<void(Register)> visit) {
  if (ins.op == Op::Helper) {
    for (Register reg : program.color_operations[ins.a].channels) visit(reg);
  } else if (ins.op == Op::NextStep) {
    for (const StepCode::State& state : program.steps.states) visit(state.held);
    for (const StepCode::Plane& plane : program.steps.planes) visit(plane.spare);
  } else {
    for (Register reg : ins.writes()) visit(reg);
  }
}

std::vector<std::uint32_t> count_readers(const Program& program, std::span<const Ins> code) {
  std::vector<std::uint32_t> readers(program.registers.size());
  for (const Ins& ins : code) {
    for (Register reg : ins.reads()) ++readers[reg];
  }
  for (const ColorOperation& operation : program.color_operations) {
    for (Register reg : operation.operands) ++readers[reg];
  }
  for (AnswerRegisters::Leaf leaf : program.answer.leaves) ++readers[leaf.reg];
  for (AnswerRegisters::Axis axis : program.answer.box) {
    ++readers[axis.start];
    ++readers[axis.extent];
  }
  if (program.answer.present) ++readers[*program.answer.present];
  return readers;
}

void compact(std::vector<Ins>& code, const std::vector<bool>& dropped) {
  std::vector<std::uint32_t> moved_to(code.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    moved_to[i] = kept;
    if (!dropped[i]) code[kept++] = code[i];
  }
  code.resize(kept);
  for (Ins& ins : code) {
    if (std::uint32_t* target = ins.target()) *target = moved_to[*target];
  }
}

namespace {

/// The positions of a loop's first instruction and of its back edge.
struct LoopRange {
  std::uint32_t first;
  std::uint32_t last;
};

/// Inner loops come before those around them.
std::vector<LoopRange> loops_of(const std::vector<Ins>& code) {
  std::vector<LoopRange> loops;
  for (std::uint32_t i = 0; i < code.size(); ++i) {
    const std::uint32_t* target = code[i].target();
    if (target && *target <= i) loops.push_back({*target, i});
  }
  std::ranges::stable_sort(loops, {}, [](LoopRange loop) { return loop.last - loop.first; });
  return loops;
}

/// By position, the back edge of the innermost loop that holds the instruction there, if any.
std::vector<std::optional<std::uint32_t>> innermost_loops(const std::vector<Ins>& code) {
  // Outer loops come last, so mark them first.
  std::vector<std::optional<std::uint32_t>> back_edge(code.size());
  for (LoopRange loop : std::views::reverse(loops_of(code))) {
    std::fill(back_edge.begin() + loop.first, back_edge.begin() + loop.last + 1, loop.last);
  }
  return back_edge;
}

class Hoister {
 public:
  Hoister(const Program& program, std::vector<Ins>& code)
      : program_(program),
        code_(code),
        writers_(program.registers.size()),
        varying_(program.registers.size()) {
    for (const Ins& ins : code) {
      for_each_written(program, ins, [&](Register reg) { ++writers_[reg]; });
      if (ins.op == Op::PortSet) set_words_.push_back(ins.a);
      if (ins.op != Op::NextStep) continue;
      for (const StepCode::Plane& plane : program.steps.planes) {
        set_words_.push_back(plane.read);
        set_words_.push_back(plane.written);
      }
    }
    std::ranges::sort(set_words_);
  }

  void hoist(LoopRange loop) {
    std::span<Ins> body = std::span(code_).subspan(loop.first, loop.last + 1 - loop.first);
    mark_written(body, true);
    std::vector<Ins> moved;
    std::vector<Ins> kept;
    std::vector<std::uint32_t> kept_before;
    kept.reserve(body.size());
    kept_before.reserve(body.size());
    for (const Ins& ins : body) {
      kept_before.push_back(kept.size());
      bool moves = is_movable(ins) && writers_[ins.a] == 1 &&
                   std::ranges::none_of(ins.reads(), [&](Register reg) { return varying_[reg]; });
      if (moves) varying_[ins.a] = false;
      (moves ? moved : kept).push_back(ins);
    }
    mark_written(body, false);

    // The back edge now passes over what has moved, while the way in from before runs through it.
    for (Ins& ins : kept) {
      std::uint32_t* target = ins.target();
      if (target && *target >= loop.first && *target <= loop.last) {
        *target = loop.first + moved.size() + kept_before[*target - loop.first];
      }
    }
    std::ranges::copy(kept, std::ranges::copy(moved, body.begin()).out);
  }

 private:
  /// Whether an instruction gives the same whenever its operands are the same, wherever it stands
  /// in the code. A port word changes only where a `PortSet` writes it, or a `NextStep` turns the
  /// planes of a carried field; the samples of a plane, and so a `Port` that reads one, may change
  /// wherever the code stores.
  bool is_movable(const Ins& ins) const {
    if (ins.op == Op::Port) {
      return static_cast<Part>(ins.mode) != Part::At &&
             !std::ranges::binary_search(set_words_, ins.b);
    }
    return ins.is_value() && !ins.loads();
  }

  void mark_written(std::span<const Ins> body, bool varying) {
    for (const Ins& ins : body) {
      for_each_written(program_, ins, [&](Register reg) { varying_[reg] = varying; });
    }
  }

  const Program& program_;
  std::vector<Ins>& code_;
  std::vector<std::uint32_t> writers_;
  std::vector<std::uint8_t> varying_;
  std::vector<std::uint32_t> set_words_;  ///< The port words that a `PortSet` writes.
};

class Joiner {
 public:
  explicit Joiner(Program& program)
      : program_(program),
        code_(program.code),
        readers_(count_readers(program, program.code)),
        is_target_(code_.size()),
        dropped_(code_.size()) {
    for (Ins& ins : code_) {
      if (const std::uint32_t* target = ins.target()) is_target_[*target] = true;
    }
    for (const Ins& ins : code_) {
      for_each_written(program, ins, [&](Register reg) { ever_written_.push_back(reg); });
    }
    std::ranges::sort(ever_written_);
  }

  void run() {
    for (std::size_t i = 0; i < code_.size(); ++i) {
      if (code_[i].op == Op::Jmp && code_[i].a < i) fuse_back_edge(i);
      if (code_[i].op == Op::Store && i >= 3) fuse_zip(i - 3);
      if (i >= 1) fuse_operand(i - 1);
      if (code_[i].op == Op::Sel && i >= 3) fuse_clamp(i - 3);
    }
    compact(code_, dropped_);
  }

 private:
  /// Whether the instruction adds the constant 1 to a register.
  bool is_increment(const Ins& ins) const {
    return ins.op == Op::IAdd && ins.a == ins.b && program_.registers[ins.c] == 1 &&
           !std::ranges::binary_search(ever_written_, ins.c);
  }

  /// A counted loop tests its bound at the top once, on the way in, and after that at its foot.
  void fuse_back_edge(std::size_t edge) {
    std::uint32_t top = code_[edge].a;
    Ins test = code_[top];
    if (test.op != Op::JgeI || test.c != edge + 1 || is_target_[edge] ||
        !is_increment(code_[edge - 1]) || code_[edge - 1].a != test.a) {
      return;
    }
    dropped_[edge] = true;
    if (is_increment(code_[edge - 2]) && !is_target_[edge - 1]) {
      code_[edge - 2] = {Op::Next2, 0, test.a, test.b, code_[edge - 2].a, top + 1};
      dropped_[edge - 1] = true;
    } else {
      code_[edge - 1] = {Op::Next, 0, test.a, test.b, top + 1};
    }
  }

  void fuse_zip(std::size_t first) {
    const Ins left = code_[first];
    const Ins right = code_[first + 1];
    const Ins operation = code_[first + 2];
    const Ins store = code_[first + 3];
    std::optional<Ar> kind = real_arithmetic(operation.op);
    bool has_shape = left.op == Op::Load && right.op == Op::Load && left.c == right.c && kind &&
                     operation.b == left.a && operation.c == right.a && store.c == operation.a;
    if (!has_shape) return;
    for (std::size_t i = first; i < first + 3; ++i) {
      if (readers_[code_[i].a] != 1 || is_target_[i + 1]) return;
    }
    code_[first] = {program_.width == spec::Width::F32 ? Op::SZip : Op::Zip,
                    std::to_underlying(*kind),
                    store.a,
                    store.b,
                    left.b,
                    right.b,
                    left.c};
    std::fill_n(dropped_.begin() + first + 1, 3, true);
  }

  /// `y = x > d ? d : x` and then `z = y < c ? c : y`, as a read of a plane holds its position to
  /// the box, where nothing else reads what comes between.
  void fuse_clamp(std::size_t first) {
    const Ins above = code_[first];
    const Ins lowered = code_[first + 1];
    const Ins below = code_[first + 2];
    const Ins raised = code_[first + 3];
    bool has_shape = above.op == Op::IGt && lowered.op == Op::Sel && below.op == Op::ILt &&
                     raised.op == Op::Sel && lowered.b == above.a && lowered.c == above.c &&
                     lowered.d == above.b && below.b == lowered.a && raised.b == below.a &&
                     raised.c == below.c && raised.d == lowered.a;
    if (!has_shape || readers_[above.a] != 1 || readers_[lowered.a] != 2 ||
        readers_[below.a] != 1 || std::ranges::count(ever_written_, lowered.a) != 1) {
      return;
    }
    for (std::size_t i = first; i < first + 3; ++i) {
      if (dropped_[i] || is_target_[i + 1]) return;
    }
    code_[first] = {Op::Clamp, 0, raised.a, above.b, below.c, above.c};
    std::fill_n(dropped_.begin() + first + 1, 3, true);
  }

  /// Where `op` is the program's Real addition, subtraction or multiplication, which of these.
  std::optional<Ar> real_arithmetic(Op op) const {
    Op add = program_.width == spec::Width::F32 ? Op::SAdd : Op::FAdd;
    int kind = std::to_underlying(op) - std::to_underlying(add);
    if (kind < 0 || kind > std::to_underlying(Ar::Mul)) return std::nullopt;
    return Ar{static_cast<std::uint8_t>(kind)};
  }

  /// An arithmetic of Reals whose right operand only the instruction just before gives, as the
  /// load of a sample or a product, takes on that instruction's work.
  void fuse_operand(std::size_t first) {
    const Ins given = code_[first];
    const Ins operation = code_[first + 1];
    std::optional<Ar> kind = real_arithmetic(operation.op);
    if (!kind || dropped_[first] || is_target_[first + 1] || operation.c != given.a ||
        operation.b == given.a || readers_[given.a] != 1) {
      return;
    }
    Storage reals = program_.width == spec::Width::F32 ? Storage::Float : Storage::Double;
    if (given.op == Op::LoadAt && Storage{given.mode} == reals) {
      Op fused = counterpart(Op::AddAt, *kind, Ar::Add);
      code_[first] = {fused, given.mode, operation.a, operation.b, given.b, given.c, given.d};
    } else if (given.op == Op::Load && Storage{given.mode} == reals) {
      Op fused = counterpart(Op::AddLoad, *kind, Ar::Add);
      code_[first] = {fused, given.mode, operation.a, operation.b, given.b, given.c};
    } else if (real_arithmetic(given.op) == Ar::Mul && kind != Ar::Mul) {
      Op fused = kind == Ar::Add ? Op::AddMul : Op::SubMul;
      code_[first] = {fused, 0, operation.a, operation.b, given.b, given.c};
    } else {
      return;
    }
    dropped_[first + 1] = true;
  }

  const Program& program_;
  std::vector<Ins>& code_;
  std::vector<std::uint32_t> readers_;
  std::vector<Register> ever_written_;
  std::vector<bool> is_target_;
  std::vector<bool> dropped_;
};

}  // namespace

void sweep(Program& program) {
  // A value that only the instructions giving it read, as a counter that only its own increment
  // reads, has no reader, and those instructions go too.
  auto gives_anew = [](const Ins& ins, Register reg) { return ins.is_value() && reg == ins.a; };
  std::vector<std::uint32_t> readers = count_readers(program, program.code);
  for (const Ins& ins : program.code) {
    for (Register reg : ins.reads()) readers[reg] -= gives_anew(ins, reg);
  }
  std::vector<bool> dropped(program.code.size());
  // Backwards, so that a chain of dead values goes in one pass unless it runs round a loop.
  for (bool changed = true; std::exchange(changed, false);) {
    for (std::size_t i = program.code.size(); i-- > 0;) {
      const Ins& ins = program.code[i];
      if (dropped[i] || !ins.is_value() || readers[ins.a] != 0) continue;
      for (Register reg : ins.reads()) readers[reg] -= !gives_anew(ins, reg);
      dropped[i] = changed = true;
    }
  }
  compact(program.code, dropped);
}

void hoist_invariants(Program& program) {
  Hoister hoister(program, program.code);
  for (LoopRange loop : loops_of(program.code)) hoister.hoist(loop);
}

void hoist_step_invariants(Program& program) {
  std::vector<Ins>& code = program.steps.code;
  auto last = std::ranges::find(std::views::reverse(code), Op::NextStep, &Ins::op);
  if (last == code.rend()) return;
  auto edge = static_cast<std::uint32_t>(code.rend() - last - 1);
  Hoister(program, code).hoist({.first = code[edge].a, .last = edge});
}

void keep_hoisted_rows(Program& program) {
  std::vector<Ins>& code = program.code;
  std::vector<std::optional<std::uint32_t>> loop = innermost_loops(code);
  std::vector<std::uint32_t> readers = count_readers(program, code);
  std::vector<std::optional<std::uint32_t>> row_at(program.registers.size());
  std::vector<std::uint32_t> taken_back(program.registers.size());
  std::vector<bool> dropped(code.size());
  // The plane and start that a row's `Address` reads must hold the same where its reader stands.
  auto unchanged_until = [&](std::uint32_t first, std::uint32_t last) {
    const Ins& address = code[first];
    for (std::uint32_t i = first + 1; i < last; ++i) {
      bool changes = false;
      for_each_written(program, code[i],
                       [&](Register reg) { changes |= reg == address.b || reg == address.c; });
      if (changes) return false;
    }
    return true;
  };
  for (std::uint32_t i = 0; i < code.size(); ++i) {
    Ins& access = code[i];
    if (access.op == Op::Address) row_at[access.a] = i;
    bool loads = access.op == Op::Load;
    if (!loads && access.op != Op::Store) continue;
    Register row = loads ? access.b : access.a;
    std::optional<std::uint32_t> at = row_at[row];
    if (!at || loop[*at] != loop[i] || !unchanged_until(*at, i)) continue;
    const Ins& address = code[*at];
    if (loads) {
      access = {Op::LoadAt, access.mode, access.a, address.b, address.c, access.c};
    } else {
      access = {Op::StoreAt, access.mode, address.b, address.c, access.b, access.c};
    }
    if (++taken_back[row] == readers[row]) dropped[*at] = true;
  }
  compact(code, dropped);
}

void join_instructions(Program& program) { Joiner(program).run(); }

void weigh_loops(Program& program) {
  std::vector<Ins>& code = program.code;
  // The innermost loop around an instruction holds it.
  std::vector<std::optional<std::uint32_t>> back_edge = innermost_loops(code);
  for (LoopRange loop : loops_of(code)) code[loop.last].e = 0;
  program.straight_instructions = 0;
  program.looped_rings = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (std::optional<std::uint32_t> edge = back_edge[i]) {
      ++code[*edge].e;
      program.looped_rings += code[i].op == Op::Ring;
    } else {
      ++program.straight_instructions;
    }
  }
}

}  // namespace sorvel::kernel::bytecode
