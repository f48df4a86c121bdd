// The span in which the middle of a row takes each Int sample of a field to lie, and what proves
// that all the samples of a plane lie in it, so that the proof is made once for the plane rather
// than once for each sample that a site reads.
#pragma once

#include <cstdint>
#include <span>

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// A sample is taken to lie in [−sample_bound, sample_bound), so that a sum of sixteen of them
/// cannot leave the carrier.
constexpr std::int64_t sample_bound = std::int64_t{1} << 59;

/// Whether every one of the samples lies in that span.
bool in_sample_span(std::span<const std::int64_t> samples);

/// Whether every sample that the unit writes to plane `leaf` of the written field `slot` lies in
/// that span, as a constant or a choice between constants does. It must write the plane, and
/// only by storing such values to the register of the plane's buffer.
bool writes_in_sample_span(const Unit& unit, Slot slot, std::uint32_t leaf);

}  // namespace sorvel::kernel::lower
