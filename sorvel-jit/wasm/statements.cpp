#include "sorvel-jit/wasm/generator.h"
#include "sorvel-jit/wasm/imports.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel_jit::wasm {

using namespace lower;

Result<> Generator::statements(const Block& block) {
  for (const Stmt& statement : block) {
    begin_statement();
    count_uses(statement);
    TRY(std::visit([&](const auto& form) { return compile(form); }, statement));
  }
  return {};
}

void Generator::fail_if(std::uint32_t code) {
  code_.open(Op::If);
  code_.i32(static_cast<std::int32_t>(code));
  code_.op(Op::Return);
  code_.close();
}

void Generator::guard(const std::optional<Ex>& guard) {
  if (guard) {
    emit(*guard);
  } else {
    code_.i32(1);
  }
}

Result<> Generator::compile(const stmt::Let& let) {
  emit(let.value);
  code_.set(reg(let.reg));
  if (is_plane(unit_.reg(let.reg).ty)) regions_.hold(let.reg, regions_.of(let.value));
  return {};
}

Result<> Generator::compile(const stmt::Assign& assign) {
  emit(assign.value);
  code_.set(reg(assign.reg));
  return {};
}

Result<> Generator::compile(const stmt::Alloc& alloc) {
  emit(alloc.count);
  code_.i32(static_cast<std::int32_t>(log2_sample(unit_.reg(alloc.reg).ty)));
  code_.call(import(scratch_alloc));
  code_.tee(reg(alloc.reg));
  code_.op(Op::I64Eqz);
  fail_if(out_of_memory_code);
  allocated_.insert(alloc.reg);
  regions_.hold(alloc.reg, regions_.fresh());
  return {};
}

Result<> Generator::compile(const stmt::Free& free) {
  if (!allocated_.contains(free.reg)) return {};
  code_.get(reg(free.reg));
  code_.call(import(scratch_free));
  return {};
}

Result<> Generator::table(Reg reg, const Plane& samples) {
  Address address = TRY(place_table_(samples));
  code_.i64(static_cast<std::int64_t>(address));
  code_.set(this->reg(reg));
  regions_.hold(reg, regions_.fresh());
  return {};
}

Result<> Generator::compile(const stmt::RealTable& reals) {
  return table(reals.reg, Plane::reals(value::Leaf::Real, unit_.realization.run, reals.values));
}

Result<> Generator::compile(const stmt::IntTable& ints) {
  return table(ints.reg, Plane::of(ints.values));
}

Result<> Generator::compile(const stmt::Store& store) {
  Ty plane = unit_.ty_of(store.plane);
  address(store.plane, store.index, plane);
  emit(store.value);
  code_.access(sample_store(plane), 0, regions_.of(store.plane));
  return {};
}

Result<> Generator::compile(const stmt::Copy& copy) {
  Ty plane = unit_.ty_of(copy.destination);
  emit(copy.destination);
  address(copy.source, copy.offset, plane);
  emit(copy.count);
  to_bytes(plane);
  code_.memory_copy();
  return {};
}

Result<> Generator::compile(const stmt::Check& check) {
  emit(check.condition);
  code_.op(Op::I32Eqz);
  guard(check.guard);
  code_.op(Op::I32And);
  fail_if(to_code(check.code));
  return {};
}

Result<> Generator::compile(const stmt::Color& color) {
  code_.get(block_), code_.i64(static_cast<std::int64_t>(at_word(layout_.color())));
  code_.op(Op::I64Add);
  for (Ex operand : expressions(color)) {
    emit(operand);
    if (single_) code_.op(Op::F64PromoteF32);
  }
  bool mixes = std::holds_alternative<stmt::Color::Mix>(color.op);
  code_.call(import(mixes ? color_mix : color_oklch));
  for (std::size_t k = 0; k < color.channels.size(); ++k) {
    code_.get(block_);
    code_.access(Op::F64Load, at_word(layout_.color() + k), Regions::answer);
    if (single_) code_.op(Op::F32DemoteF64);
    code_.set(reg(color.channels[k]));
  }
  return {};
}

Result<> Generator::compile(const stmt::Return&) {
  code_.i32(guard_false);
  code_.op(Op::Return);
  return {};
}

}  // namespace sorvel_jit::wasm
