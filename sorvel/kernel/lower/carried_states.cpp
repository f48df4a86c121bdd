#include "sorvel/kernel/lower/carried_states.h"

namespace sorvel::kernel::lower {

std::vector<Slot> carried_states(const Unit& unit) {
  std::vector<Slot> carried;
  for (std::size_t index = 0; index < unit.ports.size(); ++index) {
    const PortSlot& port = unit.ports[index];
    if (!port.written) continue;
    if (port.is_field() || port.optional) return {};
    carried.push_back(Slot(index));
  }
  return carried;
}

}  // namespace sorvel::kernel::lower
