// Takes the largest or least of many Reals by the plain comparison, which a processor makes in one
// instruction and in vector lanes, and keeps aside the NaN that decides the answer where there is
// one, to put in its place after the samples.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// For the back ends whose plain comparison of two Reals is one instruction, after `make_serial`.
///
/// `Fun::Max` keeps a NaN of its first operand. So a register that folds samples in as that
/// operand, `acc = max(acc, x)`, holds the first NaN among them once there is one, and otherwise
/// `acc > x ? acc : x`, of two equal values the later; one that folds them in as the second
/// operand, `acc = max(x, acc)`, holds the last NaN, and otherwise `x > acc ? x : acc`. `Fun::Min`
/// is the same with `<`. Over a run of statements of a block that touch the register only so, in
/// one of the two ways, at least twice or within a loop, and that do not leave the block's loop,
/// each fold takes the plain form, and a register of its own, its keeper, takes in each sample as
/// it does, by the same rule on NaNs alone: it starts from the register's value for the first way
/// and from 0 for the second. After the run the register takes its keeper's value where that is
/// NaN. Registers that fold the same samples at the same places, one way, share a keeper, where
/// each starts from a constant that is not NaN or they fold the second way.
void plain_extremes(Unit& unit);

}  // namespace sorvel::kernel::lower
