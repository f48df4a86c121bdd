#include "sorvel/kernel/lower/context.h"

#include <algorithm>

namespace sorvel::kernel::lower {

Slot Context::slot_of(std::string_view port) const {
  auto found = std::ranges::find(unit.ports, port, &PortSlot::name);
  if (found == unit.ports.end()) base::unreachable("every port of a unit has a slot");
  return Slot(found - unit.ports.begin());
}

std::vector<Ty> Context::carriers(NodeId node) const {
  std::vector<Ty> all;
  for (value::Leaf leaf : elem_of(node).leaves()) all.push_back(carrier(leaf));
  return all;
}

}  // namespace sorvel::kernel::lower
