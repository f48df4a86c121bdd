#include "sorvel-jit/wasm/generator.h"
#include "sorvel-jit/wasm/imports.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel_jit::wasm {

using namespace lower;

static_assert(at_width(Op::F64Ge, true) == Op::F32Ge);
static_assert(at_width(Op::F64Floor, true) == Op::F32Floor);
static_assert(at_width(Op::F64Div, true) == Op::F32Div);

void Generator::begin_statement() {
  uses_.clear();
  computed_.clear();
  for (auto& [type, locals] : temporaries_) {
    free_temporaries_[type].insert(free_temporaries_[type].end(), locals.begin(), locals.end());
    locals.clear();
  }
}

void Generator::count_uses(Ex expression) {
  if (uses_[expression]++ > 0) return;
  for (Ex operand : operands(unit_.exprs[expression])) count_uses(operand);
}

void Generator::count_uses(const Stmt& statement) {
  for (Ex expression : expressions(statement)) count_uses(expression);
}

Local Generator::temporary(Type type) {
  std::vector<Local>& free = free_temporaries_[type];
  Local local = free.empty() ? code_.add_local(type) : free.back();
  if (!free.empty()) free.pop_back();
  temporaries_[type].push_back(local);
  return local;
}

void Generator::emit(Ex expression) {
  if (auto found = computed_.find(expression); found != computed_.end()) {
    return code_.get(found->second);
  }
  std::visit([&](const auto& node) { compute(node); }, unit_.exprs[expression]);
  if (uses_[expression] > 1) {
    Local local = temporary(type(unit_.ty_of(expression)));
    code_.tee(local);
    computed_.emplace(expression, local);
  }
}

Local Generator::emit_local(Ex expression) {
  if (auto found = computed_.find(expression); found != computed_.end()) return found->second;
  std::visit([&](const auto& node) { compute(node); }, unit_.exprs[expression]);
  Local local = temporary(type(unit_.ty_of(expression)));
  code_.set(local);
  if (uses_[expression] > 1) computed_.emplace(expression, local);
  return local;
}

void Generator::real_constant(double value) {
  if (single_) return code_.f32(static_cast<float>(value));
  code_.f64(value);
}

void Generator::to_truth() {
  real_constant(0.0);
  code_.op(at_width(Op::F64Ne));
}

void Generator::truth_to_real() { code_.op(single_ ? Op::F32ConvertI32U : Op::F64ConvertI32U); }

void Generator::to_bytes(Ty plane) {
  if (unsigned shift = log2_sample(plane)) code_.i64(shift), code_.op(Op::I64Shl);
}

void Generator::address(Ex plane, Ex index, Ty ty) {
  emit(plane);
  emit(index);
  to_bytes(ty);
  code_.op(Op::I64Add);
}

void Generator::compute(ex::F constant) { real_constant(constant.value); }

void Generator::compute(ex::Neg negation) {
  if (unit_.ty_of(negation.operand) == Ty::Real) {
    emit(negation.operand);
    return code_.op(at_width(Op::F64Neg));
  }
  code_.i64(0);
  emit(negation.operand);
  code_.op(Op::I64Sub);
}

void Generator::compute(ex::Not negation) {
  emit(negation.operand);
  code_.op(Op::I32Eqz);
}

void Generator::compute(ex::Bin bin) {
  if (bin.op == BOp::IDiv || bin.op == BOp::IRem) return divide(bin);
  emit(bin.left);
  emit(bin.right);
  code_.op(binary_op(bin.op));
}

Op Generator::binary_op(BOp op) const {
  switch (op) {
    case BOp::Add: return at_width(Op::F64Add);
    case BOp::Sub: return at_width(Op::F64Sub);
    case BOp::Mul: return at_width(Op::F64Mul);
    case BOp::Div: return at_width(Op::F64Div);
    case BOp::Lt: return at_width(Op::F64Lt);
    case BOp::Le: return at_width(Op::F64Le);
    case BOp::Gt: return at_width(Op::F64Gt);
    case BOp::Ge: return at_width(Op::F64Ge);
    case BOp::Eq: return at_width(Op::F64Eq);
    case BOp::Ne: return at_width(Op::F64Ne);
    case BOp::IAdd: return Op::I64Add;
    case BOp::ISub: return Op::I64Sub;
    case BOp::IMul: return Op::I64Mul;
    case BOp::IAnd: return Op::I64And;
    case BOp::IOr: return Op::I64Or;
    case BOp::IXor: return Op::I64Xor;
    case BOp::ILt: return Op::I64LtS;
    case BOp::ILe: return Op::I64LeS;
    case BOp::IGt: return Op::I64GtS;
    case BOp::IGe: return Op::I64GeS;
    case BOp::IEq: return Op::I64Eq;
    case BOp::INe: return Op::I64Ne;
    case BOp::And: return Op::I32And;
    case BOp::Or: return Op::I32Or;
    case BOp::IDiv:
    case BOp::IRem: break;
  }
  base::unreachable("a division is computed with its divisor made safe");
}

void Generator::compute(const ex::Call& call) {
  switch (call.fun) {
    case Fun::Sqrt: emit(call.first); return code_.op(at_width(Op::F64Sqrt));
    case Fun::Abs: emit(call.first); return code_.op(at_width(Op::F64Abs));
    case Fun::IsNan: {
      Local x = emit_local(call.first);
      code_.get(x), code_.get(x);
      return code_.op(at_width(Op::F64Ne));
    }
    case Fun::Min:
    case Fun::Max: return extremum(call);
    case Fun::ILog2: {
      // 63 − clz(x) for x ≥ 1, and 0 below.
      Local x = emit_local(call.first);
      code_.i64(63), code_.get(x), code_.op(Op::I64Clz), code_.op(Op::I64Sub);
      code_.i64(0);
      code_.get(x), code_.i64(1), code_.op(Op::I64GeS);
      return code_.op(Op::Select);
    }
    // The library's, imported.
    case Fun::Sin:
    case Fun::Cos:
    case Fun::Tan:
    case Fun::Asin:
    case Fun::Acos:
    case Fun::Atan:
    case Fun::Exp:
    case Fun::Log:
    case Fun::Log10:
    case Fun::Pow:
    case Fun::Atan2:
    case Fun::Hypot:
    case Fun::Lin:
    case Fun::Cbrt: break;
  }
  emit(call.first);
  if (call.second) emit(*call.second);
  code_.call(import(function_import(call.fun, unit_.realization.run)));
}

/// `f64.min` orders the zeros and gives NaN for either NaN, which is not the IR's meaning.
void Generator::extremum(const ex::Call& call) {
  Local a = emit_local(call.first);
  Local b = emit_local(*call.second);
  code_.get(a), code_.get(b);
  code_.get(a), code_.get(a), code_.op(at_width(Op::F64Ne));
  code_.get(a), code_.get(b);
  code_.op(at_width(call.fun == Fun::Min ? Op::F64Lt : Op::F64Gt));
  code_.op(Op::I32Or);
  code_.op(Op::Select);
}

void Generator::compute(ex::Sel sel) {
  emit(sel.then);
  emit(sel.otherwise);
  emit(sel.condition);
  code_.op(Op::Select);
}

void Generator::compute(ex::Cvt cvt) {
  emit(cvt.operand);
  switch (cvt.conversion) {
    case Cv::IToF:
      // As the evaluator converts: to the nearest f64, and from there to the width.
      code_.op(Op::F64ConvertI64S);
      if (single_) code_.op(Op::F32DemoteF64);
      return;
    case Cv::FToI: return code_.op(single_ ? Op::I64TruncSatF32S : Op::I64TruncSatF64S);
    case Cv::BToF: return truth_to_real();
    case Cv::FToB: return to_truth();
  }
}

void Generator::compute(ex::Load load) {
  Ty plane = unit_.ty_of(load.plane);
  address(load.plane, load.index, plane);
  code_.access(sample_load(plane), 0, regions_.of(load.plane));
}

}  // namespace sorvel_jit::wasm
