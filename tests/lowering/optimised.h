// What the runtime's optimiser keeps of a kernel module, for the tests of what the native code of
// a run reads from memory.
#pragma once

#include <cstddef>

#include "base/result.h"
#include "platform/wasm/encoder.h"
#include "sorvel/kernel/lower/ir.h"
#include "sorvel/kernel/lower/shared_loops.h"

namespace sorvel::kernel::lower {

/// The module of a unit prepared for wasm, whose loops `shared` shares out, with its tables of
/// constants, if any, all at one place past the ports.
Result<platform::wasm::Bytes> module_of(const Unit& unit, const SharedLoops& shared = {});

/// How many loads of the module's `run`, once optimised for this processor as the runtime does,
/// read a region of memory that a store before them in the same pass of their outermost loop
/// wrote, both outside any loop inside it: a value that the pass held in a register and took from
/// memory again. A load that overlaps stores of two widths waits for both to reach the cache.
/// Fails the test where the module does not translate.
std::size_t stored_words_loaded_again(const platform::wasm::Bytes& module);

/// How many loads of the module's `run`, once optimised as the runtime does, stand inside a loop:
/// a run of many steps whose states stay in registers from step to step, and that walks no field,
/// loads nothing there.
std::size_t loads_in_loops(const platform::wasm::Bytes& module);

/// How many instructions of the module's `run`, once optimised as the runtime does, give a vector
/// inside a loop: the sites of a loop that the vectoriser runs side by side.
std::size_t vector_instructions_in_loops(const platform::wasm::Bytes& module);

/// How many loops of the module's `run`, once optimised as the runtime does, may be left from more
/// than one place: those that end the run at a failing check inside them.
std::size_t loops_left_early(const platform::wasm::Bytes& module);

/// How many conversions of a Real to an Int that saturate stand inside the loops of the module's
/// `run`, once optimised as the runtime does: those that no check before them keeps in range.
std::size_t saturating_conversions_in_loops(const platform::wasm::Bytes& module);

/// How many quotients and remainders of 64-bit Ints stand inside the loops of the module's `run`,
/// once optimised as the runtime does: a quotient by a constant of 64 bits takes a high product
/// that no vector lane gives, where one of 32 bits runs in lanes.
std::size_t wide_quotients_in_loops(const platform::wasm::Bytes& module);

/// How many tests the module's `run`, once optimised as the runtime does, makes before a loop
/// whose passes it runs side by side, of whether the regions that the loop reads and stores
/// overlap: a loop that reads a site where it stores it, in the one buffer of a field written in
/// place, takes the passes one at a time wherever the optimiser cannot see the two as one address.
std::size_t overlap_tests(const platform::wasm::Bytes& module);

/// How many values the loops of the module's `run`, once optimised as the runtime does, carry from
/// pass to pass in vector registers, each from a constant with the same value in every lane: the
/// accumulators of folds that run in vector lanes, not the positions of sites.
std::size_t folds_in_lanes(const platform::wasm::Bytes& module);

}  // namespace sorvel::kernel::lower
