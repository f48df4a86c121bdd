// Appends instructions to a program, and leaves out those whose results are already at hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/hash_index.h"
#include "sorvel/kernel/bytecode/program.h"

namespace sorvel::kernel::bytecode {

/// A register is *stable* when it holds one value from its definition to the end of that scope. An
/// operation on stable registers is computed once in a scope, which is what makes the index
/// arithmetic of neighbouring site reads cheap.
class Assembler {
 public:
  explicit Assembler(Program& program) : program_(program) {}

  /// The one register that holds this word from before the run.
  Register konst(Word word);
  Register fresh();

  /// A register that is assigned again and again.
  Register variable();

  /// The loops that the code appended next stands in, counted from the outermost.
  void open_loop() { ++loop_depth_; }
  void close_loop() { --loop_depth_; }

  /// The depth of the innermost loop whose turns may change what the register holds: 0 for a
  /// constant, the deepest of its operands' for a value, where it was made for any other stable
  /// register, and deeper than any loop for a variable.
  std::uint32_t depth(Register reg) const { return facts_[reg].depth; }

  /// A stable register that holds what `reg` holds now.
  Register snapshot(Register reg);

  /// The register of a value instruction's result. Its own `a` is ignored.
  Register value(Ins ins);

  /// Appends a `Check`, unless it cannot fail here.
  void check(Register condition, Register guard, std::uint32_t code);

  /// Gives a variable the value of `source`, which the code from `computed_from` on was made for.
  void assign(Register variable, Register source, std::size_t computed_from);

  /// The `IAdd` that defined a register, while both its operands still hold what it added.
  std::optional<Ins> as_sum(Register reg) const;

  /// A register that adds a constant to another, or takes one from it: that other, and what is
  /// added, as a wrapping Int.
  struct Offset {
    Register base;
    Word added;
  };
  /// Likewise while the other still holds what it held.
  std::optional<Offset> as_offset(Register reg) const;

  std::uint32_t position() const { return program_.code.size(); }

  /// The value instructions appended so far that nothing remembers, and that asking for the same
  /// value again would append again.
  std::size_t unremembered_values() const { return unremembered_values_; }

  /// Answers the instruction's position.
  std::uint32_t emit(Ins ins);

  /// Makes the jump at that position go to the next instruction to be appended.
  void land(std::uint32_t jump) { *program_.code[jump].target() = position(); }

  /// A scope is code that may not run, or may run again; what it computed is forgotten at its end.
  std::size_t open_scope() const { return remembered_.size(); }
  void close_scope(std::size_t opened);

 private:
  static std::size_t hash(const Ins& ins);

  /// A result that an instruction gave, which stands while the scope that computed it is open.
  struct Remembered {
    Ins ins;
    Register result;
  };

  struct Facts {
    bool is_constant = false;
    bool is_stable = true;
    std::optional<Ins> sum;
    std::optional<Offset> offset;
    std::uint32_t depth = 0;
  };

  Register add_register(Word initial, Facts facts);
  bool holds(Register reg, Word word) const;
  bool reads_only_stable(const Ins& ins) const;
  std::optional<Offset> offset_of(const Ins& ins) const;
  std::optional<Register> simplified(const Ins& ins) const;
  void remember(const Ins& ins, Register result);
  std::optional<Register> recalled(const Ins& ins) const;

  Program& program_;
  std::vector<Facts> facts_;
  base::HashIndex<Register> constants_;
  /// What the open scopes remember, the innermost last, found by the hashes of the instructions;
  /// a scope's end forgets its own.
  std::vector<Remembered> remembered_;
  base::HashIndex<std::uint32_t> known_;
  std::size_t unremembered_values_ = 0;
  std::uint32_t loop_depth_ = 0;
};

}  // namespace sorvel::kernel::bytecode
