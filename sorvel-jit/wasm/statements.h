// Writes the statements of a unit in its serial form as the body of the module's `run`, and then
// its answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sorvel-jit/wasm/expressions.h"
#include "sorvel/kernel/lower/shared_loops.h"

namespace sorvel_jit::wasm {

class Statements {
 public:
  Statements(Writer& writer, Expressions& expressions)
      : writer_(writer), expressions_(expressions), code_(writer.code), unit_(writer.unit) {}

  /// Makes the loops that `shared` names in `body` run one share of their passes, and a run of no
  /// shares end once it has found the guard that `shared` names true.
  void share(const lower::Block& body, const lower::SharedLoops& shared);
  /// Makes each scratch plane that `body` takes outside its loops, and so once a step, last from
  /// one step to the next of a run of many: a step takes the plane that the one before took where
  /// it holds as many samples, and the host gives them all back once the run ends.
  void keep_across_steps(const lower::Block& body);
  Result<> write(const lower::Block& block);
  /// Stores the answer and whether it is present, after the body.
  void store_answer(const lower::Val& answer);
  /// Stores what `value` computes in the answer's word `word`.
  void answer_word(lower::Ex value, std::size_t word, Op store);

 private:
  /// A plane kept from step to step, and one more than the samples that it has room for.
  struct KeptPlane {
    Local address;
    Local room;
  };

  /// Pushes whether a failure counts: where the guard holds, or always.
  void guard(const std::optional<lower::Ex>& guard);
  Result<> compile(const lower::stmt::Let& let);
  Result<> compile(const lower::stmt::Assign& assign);
  Result<> compile(const lower::stmt::Alloc& alloc);
  /// Takes the kept plane again, or another in its place where it has too little room.
  void take_kept(const lower::stmt::Alloc& alloc, KeptPlane kept);
  Result<> compile(const lower::stmt::Free& free);
  Result<> table(lower::Reg reg, const Plane& samples);
  Result<> compile(const lower::stmt::RealTable& reals);
  Result<> compile(const lower::stmt::IntTable& ints);
  Result<> compile(const lower::stmt::Store& store);
  Result<> compile(const lower::stmt::Copy& copy);
  Result<> compile(const lower::stmt::Check& check);
  Result<> compile(const lower::stmt::Color& color);
  Result<> compile(const lower::stmt::Return&);
  Result<> compile(const auto&) { base::unreachable("a module is written from the serial form"); }

  // The checks of overflow and range that fail a run.
  void overflows(lower::RingOp op, Local x, Local y, Local r);
  void overflows_beside(lower::RingOp op, std::int64_t c, bool c_is_left, Local x);
  Result<> compile(const lower::stmt::Ring& ring);
  Result<> compile(const lower::stmt::Floor& floor);

  // The values and planes that the run gives back.
  Result<> compile(const lower::stmt::PortSet& set);
  Result<> compile(const lower::stmt::OutStore& store);
  Result<> compile(const lower::stmt::OutCopy& copy);

  // Loops and branches, as the structured blocks of WebAssembly.
  Result<> compile(const lower::stmt::For& loop);
  /// The passes of the loop from the variable as it stands while it is below `upper`.
  Result<> passes(const lower::stmt::For& loop, Local variable, Local upper);
  /// The same passes, first with every failure raising one flag, and again as they were from the
  /// same start where the flag is raised.
  Result<> flagged_passes(const lower::stmt::For& loop, Local variable, Local upper);
  Result<> plain_passes(const lower::stmt::For& loop, Local variable, Local upper);
  /// Pushes the Int that an overflow of `op` on the operands in `x` and `y` leaves toward.
  void overflow_limit(lower::RingOp op, Local x, Local y);
  /// Narrows the bounds in the two locals to the run's share of them, in blocks of `block` passes.
  void take_share(Local lower, Local upper, std::uint64_t block);
  void set_stage(std::size_t stage);
  void wait_for_shares();
  void end_a_run_of_no_parts();
  Result<> compile(const lower::stmt::Loop& loop);
  Result<> compile(const lower::stmt::Break&);
  Result<> compile(const lower::stmt::If& branch);

  Writer& writer_;
  Expressions& expressions_;
  platform::wasm::Function& code_;
  const lower::Unit& unit_;
  std::unordered_set<lower::Reg> allocated_;
  struct SharedLoop {
    std::size_t place;    ///< Among the shared loops.
    std::uint64_t block;  ///< The passes that its shares take a multiple of.
    bool waits;           ///< See `SharedLoops::waits`.
    bool waits_before;    ///< See `SharedLoops::waits_before`.
  };
  std::unordered_map<const lower::stmt::For*, SharedLoop> shared_;
  std::unordered_set<const lower::stmt::Alloc*> shared_planes_;
  std::unordered_map<const lower::stmt::Alloc*, KeptPlane> kept_planes_;
  const lower::Stmt* guard_test_ = nullptr;  ///< See `SharedLoops::guard_test`.
  std::vector<platform::wasm::Label>
      breaks_;  ///< The blocks that a `Break` leaves, innermost last.
};

}  // namespace sorvel_jit::wasm
