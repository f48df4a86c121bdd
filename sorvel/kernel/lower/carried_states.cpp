#include "sorvel/kernel/lower/carried_states.h"

#include <algorithm>

namespace sorvel::kernel::lower {
namespace {

/// Whether every sample that a run writes to the plane lies in the span that the host tests it
/// against where the plane as read did, so that what the host found of the plane that the first
/// step read holds of those that the later ones read, or whether each step tells it of the plane
/// that it wrote, which the next reads.
bool keeps_span(const Unit& unit, Slot slot, std::uint32_t leaf) {
  return std::ranges::any_of(unit.bounded, [&](const BoundedPlane& plane) {
    return plane.slot == slot && plane.leaf == leaf && (plane.written_within || plane.followed);
  });
}

/// A field whose next step reads the planes that a step wrote: one whose reads take no fact about
/// its samples that the host found in the planes it gave, unless its steps keep that fact. A step
/// writes each leaf's plane in the kind that the host lays it out in, a Bool's as bytes of 0 or 1.
bool carries_field(const Unit& unit, Slot slot) {
  const PortSlot& port = unit.port(slot);
  if (port.takes) return false;
  for (std::size_t index = 0; index < unit.exprs.size(); ++index) {
    auto read = unit.exprs.as<ex::Port>(Ex(index));
    if (read && read->slot == slot && read->part == PortPart::Bounded &&
        !keeps_span(unit, slot, read->position)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<Slot> carried_states(const Unit& unit) {
  std::vector<Slot> carried;
  for (std::size_t index = 0; index < unit.ports.size(); ++index) {
    const PortSlot& port = unit.ports[index];
    if (!port.written) continue;
    if (port.optional || (port.is_field() && !carries_field(unit, Slot(index)))) return {};
    carried.push_back(Slot(index));
  }
  return carried;
}

}  // namespace sorvel::kernel::lower
