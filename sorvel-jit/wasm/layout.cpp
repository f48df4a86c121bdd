#include "sorvel-jit/wasm/layout.h"

#include "base/match.h"

namespace sorvel_jit::wasm {

using namespace lower;

Layout::Layout(const Unit& unit) : ports_(unit.ports) {
  for (const PortSlot& port : unit.ports) {
    first_carried_plane_.push_back(carried_planes_);
    if (port.written && port.is_field()) carried_planes_ += port.dim();
  }
  if (!unit.answer) return;
  auto add = [&](Ex leaf) { answer_leaves_.push_back(unit.ty_of(leaf)); };
  base::match(
      *unit.answer,
      [&](const val::Comps& comps) {
        for (Ex component : comps.components) add(component);
      },
      [&](const val::Field& field) {
        for (Ex plane : field.planes) add(plane);
        answer_axes_ = field.box.size();
      },
      [&](const auto& single) { add(single.value); });
}

}  // namespace sorvel_jit::wasm
