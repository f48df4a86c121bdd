// The indices by which the document graph addresses its nodes and its interned records.
#pragma once

#include <cstdint>
#include <limits>

#include "base/id.h"
#include "sorvel/value/node_id.h"

namespace sorvel::graph {

using RosterId = base::Id<struct RosterTag>;
using FitId = base::Id<struct FitTag>;
using StatedId = base::Id<struct StatedTag>;

/// Names one binder frame: a fold or comprehension binds the slot that counts the binders around
/// it, so the outermost binds 0.
using SlotNumber = std::uint64_t;

/// The slot that a gesture control binds.
inline constexpr SlotNumber gesture_slot = std::numeric_limits<SlotNumber>::max();

}  // namespace sorvel::graph
