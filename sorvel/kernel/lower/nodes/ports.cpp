#include "sorvel/kernel/lower/nodes/ports.h"

#include "sorvel/kernel/lower/nodes/planes.h"

namespace sorvel::kernel::lower {
namespace {

Val read_single(Lowering& lowering, Slot slot, const std::string& name) {
  const PortSlot& port = lowering.context.unit.port(slot);
  if (port.is_truth())
    return val::Truth{lowering.emitter.let(name, lowering.build.port(slot, PortPart::Bool))};
  if (port.is_scalar())
    return val::Num{lowering.emitter.let(name, lowering.build.port(slot, PortPart::Scalar))};
  std::vector<Ex> leaves;
  for (std::size_t j = 0; j < port.dim(); ++j) {
    leaves.push_back(lowering.emitter.let(base::format("{}_{}", name, j),
                                          lowering.build.port(slot, PortPart::Comp, j)));
  }
  return single_value(std::move(leaves));
}

Val read_field(Lowering& lowering, NodeId node, Slot slot, const std::string& name) {
  const PortSlot& port = lowering.context.unit.port(slot);
  val::Field field =
      series(lowering, {},
             lowering.emitter.let(name + "_n", lowering.build.port(slot, PortPart::Count)), false);
  if (port.boxed) {
    field.box.clear();
    for (std::size_t a = 0; a < port.rank; ++a) {
      field.box.push_back({lowering.emitter.let(base::format("{}_s{}", name, a),
                                                lowering.build.port(slot, PortPart::Start, a)),
                           lowering.emitter.let(base::format("{}_e{}", name, a),
                                                lowering.build.port(slot, PortPart::Ext, a))});
    }
  }
  for (std::size_t j = 0; j < port.dim(); ++j) {
    if (port.leaf(j) != value::Leaf::Bool) {
      field.planes.push_back(lowering.emitter.let(base::format("{}_{}", name, j),
                                                  lowering.build.port(slot, PortPart::Plane, j)));
      continue;
    }
    Ex widened = lowering.emitter.alloc(reg_name("p", node, {j}), Ty::Real, field.count);
    lowering.emitter.for_each_site("i", field.count, [&](Ex site) {
      lowering.emitter.emit(stmt::Store{widened, site, lowering.build.port_at(slot, j, site)});
    });
    field.planes.push_back(widened);
  }
  return field;
}

}  // namespace

void port_read(Lowering& lowering, NodeId node, Slot slot) {
  const PortSlot& port = lowering.context.unit.port(slot);
  std::string name = "zr_" + port.cname;
  lowering.bindings.bind(node, port.is_field() ? read_field(lowering, node, slot, name)
                                               : read_single(lowering, slot, name));
}

}  // namespace sorvel::kernel::lower
