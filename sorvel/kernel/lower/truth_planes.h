// Inside a unit a field of truths is a plane of Reals, and a port holds it as a byte a site. These
// read the port's bytes where they lie wherever a map reads them at its own site or is wide, and
// write a field's Bool leaves straight to the port's bytes, so that such a step turns no plane from
// one into the other.
#pragma once

#include <cstdint>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// For every target but WGSL, before any other pass.
///
/// A Real plane that a loop fills with the samples of a port's Bool plane goes, where nothing
/// names it but that loop and `Load`s, each at the own site of a map or within a map of many
/// sites: each `Load` reads the port's sample at its index instead.
void read_truths_in_place(Unit& unit);

/// Whether `body`, at any depth, and the unit's answer name the scratch plane `plane` only as the
/// plane that a `Store` writes.
bool only_stored(Builder& builder, const Block& body, Reg plane);

/// Makes each `Store` to `plane`, at any depth of `body`, one to the `leaf` buffer of the field
/// that `slot` writes, and takes out the `Alloc` of the plane, which stands directly in `body`.
/// Nothing else may name the plane: see `only_stored`.
void store_truths_through(Builder& builder, Block& body, Reg plane, Slot slot, std::uint32_t leaf);

}  // namespace sorvel::kernel::lower
