// A port is read once, into registers, so that a step's writes cannot change what it has read.

#include "sorvel/kernel/lower/nodes/nodes.h"

namespace sorvel::kernel::lower {
namespace {

Val read_single(Lo& lo, Slot slot, const std::string& name) {
  const PortSlot& port = lo.unit().port(slot);
  if (port.is_truth()) return val::Truth{lo.let(name, lo.port(slot, PortPart::Bool))};
  if (port.is_scalar()) return val::Num{lo.let(name, lo.port(slot, PortPart::Scalar))};
  std::vector<Ex> leaves;
  for (std::size_t j = 0; j < port.dim(); ++j) {
    leaves.push_back(lo.let(base::format("{}_{}", name, j), lo.port(slot, PortPart::Comp, j)));
  }
  return single_value(std::move(leaves));
}

Val read_field(Lo& lo, NodeId node, Slot slot, const std::string& name) {
  const PortSlot& port = lo.unit().port(slot);
  val::Field field = series(lo, {}, lo.let(name + "_n", lo.port(slot, PortPart::Count)), false);
  if (port.boxed) {
    field.box.clear();
    for (std::size_t a = 0; a < port.rank; ++a) {
      field.box.push_back(
          {lo.let(base::format("{}_s{}", name, a), lo.port(slot, PortPart::Start, a)),
           lo.let(base::format("{}_e{}", name, a), lo.port(slot, PortPart::Ext, a))});
    }
  }
  for (std::size_t j = 0; j < port.dim(); ++j) {
    if (port.leaf(j) != value::Leaf::Bool) {
      field.planes.push_back(
          lo.let(base::format("{}_{}", name, j), lo.port(slot, PortPart::Plane, j)));
      continue;
    }
    Ex widened = lo.alloc(reg_name("p", node, {j}), Ty::Real, field.count);
    lo.for_each_site("i", field.count, [&](Ex site) {
      lo.emit(stmt::Store{widened, site, lo.port_at(slot, j, site)});
    });
    field.planes.push_back(widened);
  }
  return field;
}

}  // namespace

void port_read(Lo& lo, NodeId node, Slot slot) {
  const PortSlot& port = lo.unit().port(slot);
  std::string name = "zr_" + port.cname;
  lo.bind(node, port.is_field() ? read_field(lo, node, slot, name) : read_single(lo, slot, name));
}

}  // namespace sorvel::kernel::lower
