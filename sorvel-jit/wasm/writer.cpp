#include "sorvel-jit/wasm/writer.h"

#include "sorvel-jit/wasm/imports.h"

namespace sorvel_jit::wasm {

using namespace lower;

static_assert(at_width(Op::F64Ge, true) == Op::F32Ge);
static_assert(at_width(Op::F64Floor, true) == Op::F32Floor);
static_assert(at_width(Op::F64Div, true) == Op::F32Div);

Writer::Writer(const Unit& unit, const Layout& layout, PlaceTable place_table)
    : unit(unit),
      layout(layout),
      place_table(place_table),
      single(unit.realization.run == Width::F32),
      code({{Type::I64, Type::I64, Type::I64}, Type::I32}),
      registers(unit.registers.size()),
      regions(unit) {}

void Writer::release_temporaries() {
  for (auto& [type, locals] : temporaries) {
    free_temporaries[type].insert(free_temporaries[type].end(), locals.begin(), locals.end());
    locals.clear();
  }
}

Local Writer::temporary(Type type) {
  std::vector<Local>& free = free_temporaries[type];
  Local local = free.empty() ? code.add_local(type) : free.back();
  if (!free.empty()) free.pop_back();
  temporaries[type].push_back(local);
  return local;
}

void Writer::real_constant(double value) {
  if (single) return code.f32(static_cast<float>(value));
  code.f64(value);
}

void Writer::to_truth() {
  real_constant(0.0);
  code.op(at_width(Op::F64Ne));
}

void Writer::truth_to_real() { code.op(single ? Op::F32ConvertI32U : Op::F64ConvertI32U); }

void Writer::to_bytes(Ty plane) {
  if (unsigned shift = log2_sample(plane)) code.i64(shift), code.op(Op::I64Shl);
}

/// Pushes whether the Int in `local` is 0 or −1, by which `i64.div_s` and `i64.rem_s` trap or
/// mean something else than the IR.
void Writer::is_special_divisor(Local local) {
  code.get(local), code.i64(1), code.op(Op::I64Add);  // 0 and −1 become 1 and 0.
  code.i64(1), code.op(Op::I64LeU);
}

/// Pushes the divisor in `local`, made 1 where it is special.
void Writer::safe_divisor(Local local) {
  code.i64(1), code.get(local), is_special_divisor(local), code.op(Op::Select);
}

void Writer::port_word(Slot slot, PortPart part, std::size_t position, Op op) {
  std::uint64_t offset = at_word(layout.ports().of(slot, part, position));
  auto carried = carried_words.find(offset);
  if (carried != carried_words.end() && carried->second.first == op) {
    return code.get(carried->second.second);
  }
  code.get(block);
  code.access(op, offset, Regions::ports);
}

void Writer::fail_if(std::uint32_t failure) {
  if (raised) {
    code.get(*raised), code.op(Op::I32Or), code.set(*raised);
    return;
  }
  code.open(Op::If);
  end_with(failure);
  code.close();
}

void Writer::end_with(std::uint32_t ending_code) {
  code.i32(static_cast<std::int32_t>(ending_code));
  if (!ending) return code.op(Op::Return);
  code.set(ending->code);
  code.br(ending->steps);
}

Type Writer::type(Ty ty) const {
  switch (ty) {
    case Ty::Real: return real();
    case Ty::Bool: return Type::I32;
    case Ty::Int:
    case Ty::RealPlane:
    case Ty::IntPlane: return Type::I64;
  }
  base::unreachable("every carrier has a type");
}

Op Writer::load_op(Ty ty) const {
  switch (ty) {
    case Ty::Real: return single ? Op::F32Load : Op::F64Load;
    case Ty::Bool: return Op::I32Load;
    case Ty::Int:
    case Ty::RealPlane:
    case Ty::IntPlane: return Op::I64Load;
  }
  base::unreachable("every carrier has a load");
}

Op Writer::store_op(Ty ty) const {
  switch (ty) {
    case Ty::Real: return single ? Op::F32Store : Op::F64Store;
    case Ty::Bool: return Op::I32Store;
    case Ty::Int:
    case Ty::RealPlane:
    case Ty::IntPlane: return Op::I64Store;
  }
  base::unreachable("every carrier has a store");
}

unsigned Writer::log2_sample(Ty plane) const { return plane == Ty::RealPlane && single ? 2 : 3; }

Op Writer::sample_load(Ty plane) const {
  return plane == Ty::IntPlane ? Op::I64Load : load_op(Ty::Real);
}

Op Writer::sample_store(Ty plane) const {
  return plane == Ty::IntPlane ? Op::I64Store : store_op(Ty::Real);
}

Local Writer::reg(Reg reg) {
  std::optional<Local>& local = registers[reg.index];
  if (!local) local = code.add_local(type(unit.reg(reg).ty));
  return *local;
}

platform::wasm::Import Writer::import(std::string_view name) {
  return module.import(name, import_signature(name, unit.realization.run));
}

}  // namespace sorvel_jit::wasm
