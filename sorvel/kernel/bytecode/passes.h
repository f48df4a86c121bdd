// What is done to a program's code after it is emitted, in this order.
#pragma once

#include <span>
#include <vector>

#include "base/function_ref.h"
#include "sorvel/kernel/bytecode/program.h"

namespace sorvel::kernel::bytecode {

/// Calls `visit` with each register that the instruction writes, a colour's channels and the
/// states that a `NextStep` hands on included.
void for_each_written(const Program& program, const Ins& ins,
                      base::FunctionRef<void(Register)> visit);

/// For each register, how often the instructions of `code` and the answer read it.
std::vector<std::uint32_t> count_readers(const Program& program, std::span<const Ins> code);

/// Removes the dropped instructions. A jump to one goes to the next that is kept.
void compact(std::vector<Ins>& code, const std::vector<bool>& dropped);

/// Removes the value instructions whose results neither an instruction nor the answer reads.
void sweep(Program& program);

/// Moves value instructions that give the same at every turn of a loop to just before it, and on
/// through the loops around it. None of them can fail, so they may pass checks and branches. It
/// knows a loop only as a backward `Jmp`.
void hoist_invariants(Program& program);

/// Does the same for the code of many steps, whose loop runs from where its last `NextStep` jumps
/// to, to that `NextStep`: what gives the same at every step moves to before the first. The states
/// that a step reads change at each, and the checks stay where they are, so a step that fails
/// fails as it did.
void hoist_step_invariants(Program& program);

/// Gives a row's start back to each load and store that reads it where the start is worked out
/// in the same loop as they are, so that only one that a loop was left by takes an instruction.
void keep_hoisted_rows(Program& program);

/// Joins runs of instructions into `Next`, `Next2`, `Zip` and `SZip`, and a sample or a product
/// into the arithmetic that takes it.
void join_instructions(Program& program);

/// Gives each back edge, in its field e, the number of instructions that a turn of its loop runs
/// outside the loops inside it, and the program the number that no loop holds, so that a run can
/// count how many it took.
void weigh_loops(Program& program);

}  // namespace sorvel::kernel::bytecode
