#include "sorvel/kernel/lower/ir.h"

#include <utility>

#include "sorvel/kernel/lower/identifiers.h"

namespace sorvel::kernel::lower {

PortSlot::PortSlot(std::string port_name, value::Elem port_fiber, std::size_t port_rank)
    : name(std::move(port_name)),
      cname(cid(name)),
      fiber(std::move(port_fiber)),
      leaves(fiber.leaves()),
      rank(port_rank),
      boxed(rank > 0) {}

Ty Unit::plane_sample(Ex plane) const {
  if (!is_plane(ty_of(plane))) base::unreachable("a plane expression");
  return ty_of(plane) == Ty::IntPlane ? Ty::Int : Ty::Real;
}

}  // namespace sorvel::kernel::lower
