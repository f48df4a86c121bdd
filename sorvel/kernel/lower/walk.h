// What a statement holds, reads and writes, for passes that treat most forms alike.
//
// The walks recurse freely. An entry that takes a unit from outside calls `check_depth` first.
#pragma once

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/function_ref.h"
#include "base/result.h"
#include "base/small_vector.h"
#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// Registers, each once, in no order.
using RegSet = std::unordered_set<Reg>;

/// Refuses a unit whose blocks or expressions nest too deeply to be walked.
Result<> check_depth(const Unit& unit);

/// The blocks directly inside a statement: a loop's body, or `then` and `otherwise`.
base::SmallVector<const Block*, 2> blocks(const Stmt& statement);
base::SmallVector<Block*, 2> blocks(Stmt& statement);

/// The expressions of a statement itself, guards included, and not those of its blocks.
base::SmallVector<Ex, 4> expressions(const Stmt& statement);

/// The same, as places that a rewrite can change.
base::SmallVector<Ex*, 4> expression_slots(Stmt& statement);

/// The registers that a statement itself defines or changes, and not those of its blocks.
base::SmallVector<Reg, 4> written(const Stmt& statement);

/// What the caller of a unit reads after its body: the answer, and whether it stands.
std::vector<Ex> answer_expressions(const Unit& unit);

/// Whether the statement is one of the four map forms.
bool is_map_form(const Stmt& statement);

/// Whether a statement, not counting those inside it, can end the run with a failure of the
/// document. An `Alloc` that fails meets a limit of the machine instead, which is reported whatever
/// the document does. The host sizes a written field from the write's own box before the step, so
/// the check that it fits fails only where host and kernel disagree, and never beside a failure of
/// the document; so does the size check of a plane that is never made, which stands for its
/// `Alloc`.
bool fails_itself(const Unit& unit, const Stmt& statement);

/// Whether a block ends in a check that fails wherever it is reached, with no guard: it runs only
/// on the way to a failure, and what it costs does not weigh on a run that completes.
bool ends_in_failure(const Exprs& exprs, const Block& block);

/// Visits every statement at any depth, each before those inside it.
void for_each_statement(const Block& block, base::FunctionRef<void(const Stmt&)> visit);

/// Visits the statement and every statement inside it, each before those inside it.
void visit_within(const Stmt& statement, base::FunctionRef<void(const Stmt&)> visit);

/// The registers that a statement writes, itself or at any depth inside it.
RegSet written_within(const Stmt& statement);

/// Whether `test` holds for a statement at any depth; the second form also tests `statement`.
bool any_statement(const Block& block, base::FunctionRef<bool(const Stmt&)> test);
bool any_statement(const Stmt& statement, base::FunctionRef<bool(const Stmt&)> test);

/// Whether a statement of one of these forms lies at any depth: `holds<stmt::Alloc>(body)`.
template <class... Forms, class BlockOrStmt>
bool holds(const BlockOrStmt& where) {
  return any_statement(where, [](const Stmt& statement) { return (statement.as<Forms>() || ...); });
}

/// Whether `test` holds for an expression or for one inside it.
bool any_expression(const Exprs& exprs, Ex expression, base::FunctionRef<bool(Ex)> test);

/// The expression that a register defined by one of `lets` holds, through any chain of copies; an
/// expression that reads no such register, as it is.
Ex through_copies(const Exprs& exprs, Ex expression, const std::unordered_map<Reg, Ex>& lets);

/// Appends each register that an expression reads, left to right, with repeats.
void regs_in(const Exprs& exprs, Ex expression, std::vector<Reg>& out);

/// Whether expressions read one of a set of registers, themselves or in an expression inside them.
/// It looks at each expression once, however many others share it, where `any_expression` would
/// walk a shared operand again at each of them. What it knows costs as much as the expressions it
/// has looked at, not the arena, since a pass may ask about each statement of a long body. Both the
/// arena and the set must stay as they are.
class RegisterReads {
 public:
  RegisterReads(const Exprs& exprs, const RegSet& regs) : exprs_(exprs), regs_(regs) {}

  bool operator()(Ex expression);

  const RegSet& regs() const { return regs_; }

 private:
  const Exprs& exprs_;
  const RegSet& regs_;
  std::unordered_map<Ex, bool> known_;  ///< Whether each expression looked at reads the set.
};

}  // namespace sorvel::kernel::lower
