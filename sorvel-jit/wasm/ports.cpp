// Reading the words and planes of the ports that the host gives, and writing the values and
// planes that the run gives back.
#include "sorvel-jit/wasm/generator.h"

namespace sorvel_jit::wasm {

using namespace lower;

void Generator::port_word(Slot slot, PortPart part, std::size_t position, Op op) {
  code_.get(block_);
  code_.access(op, at_word(layout_.ports().of(slot, part, position)), Regions::ports);
}

void Generator::compute(const ex::Port& read) {
  const PortSlot& port = unit_.port(read.slot);
  switch (read.part) {
    case PortPart::Scalar:
      if (port.is_truth()) {
        port_word(read.slot, PortPart::Bool, 0, Op::I32Load);
        return truth_to_real();
      }
      [[fallthrough]];
    case PortPart::Comp:
      return port_word(read.slot, read.part, read.position,
                       load_op(carrier(port.leaf(read.position))));
    case PortPart::Bool:
    case PortPart::Present: return port_word(read.slot, read.part, read.position, Op::I32Load);
    case PortPart::At: return sample_of_port(read, port);
    case PortPart::Count:
    case PortPart::Start:
    case PortPart::Ext:
    case PortPart::Plane:
    case PortPart::OutCount:
    case PortPart::OutPlane: return port_word(read.slot, read.part, read.position, Op::I64Load);
    case PortPart::OutPresent: break;
  }
  base::unreachable("only a `PortSet` names whether a write is present");
}

void Generator::sample_of_port(const ex::Port& read, const PortSlot& port) {
  port_word(read.slot, PortPart::Plane, read.position, Op::I64Load);
  emit(*read.site);
  Region region = regions_.of_port_plane(read.slot, read.position, false);
  if (port.leaf(read.position) == value::Leaf::Bool) {
    code_.op(Op::I64Add);
    code_.access(Op::I32Load8U, 0, region);
    return truth_to_real();
  }
  Ty plane = plane_of(carrier(port.leaf(read.position)));
  to_bytes(plane);
  code_.op(Op::I64Add);
  code_.access(sample_load(plane), 0, region);
}

Result<> Generator::compile(const stmt::PortSet& set) {
  const PortSlot& port = unit_.port(set.slot);
  bool is_tag = set.part == PortPart::OutPresent;
  code_.get(block_);
  emit(set.value);
  Ty ty = unit_.ty_of(set.value);
  if (set.part == PortPart::Scalar && port.is_truth()) {
    to_truth();
    ty = Ty::Bool;
  }
  std::size_t word = is_tag ? layout_.ports().of(set.slot, set.part)
                            : layout_.ports().written(set.slot, set.component);
  code_.access(store_op(ty), at_word(word), Regions::written);
  return {};
}

Result<> Generator::compile(const stmt::OutStore& store) {
  value::Leaf leaf = unit_.port(store.slot).leaf(store.component);
  Region region = regions_.of_port_plane(store.slot, store.component, true);
  port_word(store.slot, PortPart::OutPlane, store.component, Op::I64Load);
  emit(store.index);
  if (leaf == value::Leaf::Bool) {
    code_.op(Op::I64Add);
    emit(store.value);
    to_truth();
    code_.access(Op::I32Store8, 0, region);
    return {};
  }
  Ty plane = plane_of(carrier(leaf));
  to_bytes(plane);
  code_.op(Op::I64Add);
  emit(store.value);
  code_.access(sample_store(plane), 0, region);
  return {};
}

Result<> Generator::compile(const stmt::OutCopy& copy) {
  port_word(copy.slot, PortPart::OutPlane, copy.component, Op::I64Load);
  emit(copy.source);
  emit(copy.count);
  to_bytes(unit_.ty_of(copy.source));
  code_.memory_copy();
  return {};
}

}  // namespace sorvel_jit::wasm
