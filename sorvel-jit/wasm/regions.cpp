#include "sorvel-jit/wasm/regions.h"

namespace sorvel_jit::wasm {

using namespace lower;

Region Regions::of_port_plane(Slot slot, std::size_t leaf, bool written) {
  bool buffer = written != turned_[slot.index];
  auto [found, is_new] = of_port_planes_.try_emplace({slot.index, leaf, buffer}, Region());
  if (is_new) found->second = fresh();
  return found->second;
}

void Regions::turn_port_planes(Slot slot, bool turned) { turned_[slot.index] = turned; }

Region Regions::of(Ex plane) {
  ExNode node = unit_.exprs[plane];
  if (const auto* read = std::get_if<ex::R>(&node)) return of_registers_[read->reg.index];
  if (const auto* port = std::get_if<ex::Port>(&node)) {
    return of_port_plane(port->slot, port->position, port->part == PortPart::OutPlane);
  }
  return platform::wasm::any_region;
}

}  // namespace sorvel_jit::wasm
