#include "sorvel/kernel/lower/carried_states.h"

#include <algorithm>

namespace sorvel::kernel::lower {

std::vector<Slot> carried_states(const Unit& unit) {
  std::vector<Slot> carried;
  for (std::size_t index = 0; index < unit.ports.size(); ++index) {
    const PortSlot& port = unit.ports[index];
    if (!port.written) continue;
    // A Bool leaf of any fiber but Bool itself is written as a Real whose truth is that it is not
    // zero, so that what a step writes is not always the word that the next reads.
    bool in_words = !port.is_field() && !port.optional &&
                    (port.is_truth() || std::ranges::none_of(port.leaves, [](value::Leaf leaf) {
                       return leaf == value::Leaf::Bool;
                     }));
    if (!in_words) return {};
    carried.push_back(Slot(index));
  }
  return carried;
}

}  // namespace sorvel::kernel::lower
