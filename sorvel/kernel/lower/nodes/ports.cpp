#include "sorvel/kernel/lower/nodes/ports.h"

#include "sorvel/kernel/lower/nodes/planes.h"

#include <cstdint>
#include <optional>
#include <span>

#include "sorvel/kernel/lower/boxes.h"
#include "sorvel/kernel/lower/fail_codes.h"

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

/// The field over the box that the port holds from the unit's first write on, once a check has
/// found that it stands there; none where its count of sites overflows.
std::optional<val::Field> held_field(Lowering& lowering, Slot slot,
                                     std::span<const StatedAxis> box) {
  Builder& build = lowering.build;
  std::int64_t count = 1;
  std::optional<Ex> holds;
  Box axes;
  for (std::uint32_t a = 0; const StatedAxis& axis : box) {
    if (__builtin_mul_overflow(count, axis.extent, &count)) return std::nullopt;
    axes.push_back({build.integer(axis.start), build.integer(axis.extent)});
    holds =
        build.join(BOp::And, holds,
                   build.bin(BOp::IEq, build.port(slot, PortPart::Start, a), axes.back().start));
    holds =
        build.join(BOp::And, holds,
                   build.bin(BOp::IEq, build.port(slot, PortPart::Ext, a++), axes.back().extent));
  }
  lowering.emitter.emit(stmt::Check{FailCode::UnheldBox, *holds, std::nullopt,
                                    std::string(sentence(FailCode::UnheldBox))});
  val::Field field = series(lowering, {}, build.integer(count), false);
  field.box = std::move(axes);
  return field;
}

/// The count of sites and the box of the field that the port holds.
val::Field field_of_port(Lowering& lowering, Slot slot, const std::string& name) {
  const PortSlot& port = lowering.context.unit.port(slot);
  if (auto held = lowering.context.held_boxes.find(slot.index);
      held != lowering.context.held_boxes.end()) {
    if (std::optional<val::Field> field = held_field(lowering, slot, held->second)) return *field;
  }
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
  return field;
}

Val read_field(Lowering& lowering, NodeId node, Slot slot, const std::string& name) {
  const PortSlot& port = lowering.context.unit.port(slot);
  val::Field field = field_of_port(lowering, slot, name);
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
