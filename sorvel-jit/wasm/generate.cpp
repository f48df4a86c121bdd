#include "sorvel-jit/wasm/generate.h"

#include "base/match.h"
#include "sorvel-jit/wasm/generator.h"
#include "sorvel-jit/wasm/imports.h"

namespace sorvel_jit::wasm {

using namespace lower;

Result<platform::wasm::Bytes> generate(const Unit& unit, const Layout& layout,
                                       PlaceTable place_table) {
  return Generator(unit, layout, place_table).generate();
}

Generator::Generator(const Unit& unit, const Layout& layout, PlaceTable place_table)
    : unit_(unit),
      layout_(layout),
      place_table_(place_table),
      single_(unit.realization.run == Width::F32),
      code_({{Type::I64}, Type::I32}),
      registers_(unit.registers.size()),
      regions_(unit) {}

Result<platform::wasm::Bytes> Generator::generate() && {
  TRY(statements(unit_.body));
  begin_statement();
  if (unit_.answer) store_answer(*unit_.answer);
  if (unit_.present) answer_word(*unit_.present, layout_.answer_present(), Op::I32Store);
  code_.i32(0);
  module_.add(std::string(run_export), std::move(code_));
  return module_.encode();
}

Type Generator::type(Ty ty) const {
  switch (ty) {
    case Ty::Real: return real();
    case Ty::Bool: return Type::I32;
    case Ty::Int:
    case Ty::RealPlane:
    case Ty::IntPlane: return Type::I64;
  }
  base::unreachable("every carrier has a type");
}

Op Generator::load_op(Ty ty) const {
  switch (ty) {
    case Ty::Real: return single_ ? Op::F32Load : Op::F64Load;
    case Ty::Bool: return Op::I32Load;
    case Ty::Int:
    case Ty::RealPlane:
    case Ty::IntPlane: return Op::I64Load;
  }
  base::unreachable("every carrier has a load");
}

Op Generator::store_op(Ty ty) const {
  switch (ty) {
    case Ty::Real: return single_ ? Op::F32Store : Op::F64Store;
    case Ty::Bool: return Op::I32Store;
    case Ty::Int:
    case Ty::RealPlane:
    case Ty::IntPlane: return Op::I64Store;
  }
  base::unreachable("every carrier has a store");
}

unsigned Generator::log2_sample(Ty plane) const {
  return plane == Ty::RealPlane && single_ ? 2 : 3;
}

Op Generator::sample_load(Ty plane) const {
  return plane == Ty::IntPlane ? Op::I64Load : load_op(Ty::Real);
}

Op Generator::sample_store(Ty plane) const {
  return plane == Ty::IntPlane ? Op::I64Store : store_op(Ty::Real);
}

Local Generator::reg(Reg reg) {
  std::optional<Local>& local = registers_[reg.index];
  if (!local) local = code_.add_local(type(unit_.reg(reg).ty));
  return *local;
}

platform::wasm::Import Generator::import(std::string_view name) {
  return module_.import(name, import_signature(name, unit_.realization.run));
}

void Generator::answer_word(Ex value, std::size_t word, Op store) {
  code_.get(block_);
  emit(value);
  code_.access(store, at_word(word), Regions::answer);
}

void Generator::store_answer(const Val& answer) {
  std::size_t leaf = 0;
  auto store_leaf = [&](Ex value) {
    answer_word(value, layout_.answer_leaf(leaf++), store_op(unit_.ty_of(value)));
  };
  base::match(
      answer,
      [&](const val::Comps& comps) {
        for (Ex component : comps.components) store_leaf(component);
      },
      [&](const val::Field& field) {
        for (Ex plane : field.planes) store_leaf(plane);
        for (std::size_t axis = 0; axis < field.box.size(); ++axis) {
          answer_word(field.box[axis].start, layout_.answer_start(axis), Op::I64Store);
          answer_word(field.box[axis].extent, layout_.answer_extent(axis), Op::I64Store);
        }
      },
      [&](const auto& single) { store_leaf(single.value); });
}

}  // namespace sorvel_jit::wasm
