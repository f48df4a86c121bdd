#include "sorvel-jit/wasm/expressions.h"

#include <cmath>

#include "sorvel-jit/wasm/imports.h"
#include "sorvel/kernel/lower/real_functions.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel_jit::wasm {

using namespace lower;

void Expressions::begin_statement() {
  uses_.clear();
  computed_.clear();
  writer_.release_temporaries();
}

void Expressions::count_uses(Ex expression) {
  if (uses_[expression]++ > 0) return;
  for (Ex operand : operands(unit_.exprs[expression])) count_uses(operand);
}

void Expressions::count_uses(const Stmt& statement) {
  for (Ex expression : expressions(statement)) count_uses(expression);
}

void Expressions::emit(Ex expression) {
  if (auto found = computed_.find(expression); found != computed_.end()) {
    return code_.get(found->second);
  }
  std::visit([&](const auto& node) { compute(node); }, unit_.exprs[expression]);
  if (uses_[expression] > 1) {
    Local local = writer_.temporary(writer_.type(unit_.ty_of(expression)));
    code_.tee(local);
    computed_.emplace(expression, local);
  }
}

Local Expressions::emit_local(Ex expression) {
  if (auto found = computed_.find(expression); found != computed_.end()) return found->second;
  std::visit([&](const auto& node) { compute(node); }, unit_.exprs[expression]);
  Local local = writer_.temporary(writer_.type(unit_.ty_of(expression)));
  code_.set(local);
  if (uses_[expression] > 1) computed_.emplace(expression, local);
  return local;
}

void Expressions::address(Ex plane, Ex index, Ty ty) {
  emit(plane);
  emit(index);
  writer_.to_bytes(ty);
  code_.op(Op::I64Add);
}

void Expressions::compute(ex::F constant) { writer_.real_constant(constant.value); }

void Expressions::compute(ex::Neg negation) {
  if (unit_.ty_of(negation.operand) == Ty::Real) {
    emit(negation.operand);
    return code_.op(writer_.at_width(Op::F64Neg));
  }
  code_.i64(0);
  emit(negation.operand);
  code_.op(Op::I64Sub);
}

void Expressions::compute(ex::Not negation) {
  emit(negation.operand);
  code_.op(Op::I32Eqz);
}

void Expressions::compute(ex::Bin bin) {
  if (bin.op == BOp::IDiv || bin.op == BOp::IRem) return divide(bin);
  emit(bin.left);
  emit(bin.right);
  code_.op(binary_op(bin.op));
}

Op Expressions::binary_op(BOp op) const {
  switch (op) {
    case BOp::Add: return writer_.at_width(Op::F64Add);
    case BOp::Sub: return writer_.at_width(Op::F64Sub);
    case BOp::Mul: return writer_.at_width(Op::F64Mul);
    case BOp::Div: return writer_.at_width(Op::F64Div);
    case BOp::Lt: return writer_.at_width(Op::F64Lt);
    case BOp::Le: return writer_.at_width(Op::F64Le);
    case BOp::Gt: return writer_.at_width(Op::F64Gt);
    case BOp::Ge: return writer_.at_width(Op::F64Ge);
    case BOp::Eq: return writer_.at_width(Op::F64Eq);
    case BOp::Ne: return writer_.at_width(Op::F64Ne);
    case BOp::IAdd: return Op::I64Add;
    case BOp::ISub: return Op::I64Sub;
    case BOp::IMul: return Op::I64Mul;
    case BOp::IAnd: return Op::I64And;
    case BOp::IOr: return Op::I64Or;
    case BOp::IXor: return Op::I64Xor;
    case BOp::IShr: return Op::I64ShrS;
    case BOp::ILt: return Op::I64LtS;
    case BOp::ILe: return Op::I64LeS;
    case BOp::IGt: return Op::I64GtS;
    case BOp::IGe: return Op::I64GeS;
    case BOp::IEq: return Op::I64Eq;
    case BOp::INe: return Op::I64Ne;
    case BOp::And: return Op::I32And;
    case BOp::Or: return Op::I32Or;
    // By a constant above 0, which needs no safe divisor.
    case BOp::UDiv: return Op::I64DivU;
    case BOp::URem: return Op::I64RemU;
    case BOp::IDiv:
    case BOp::IRem: break;
  }
  base::unreachable("a division is computed with its divisor made safe");
}

void Expressions::compute(const ex::Call& call) {
  if (call.fun == Fun::Sqrt || call.fun == Fun::Abs) {
    emit(call.first);
    return code_.op(writer_.at_width(call.fun == Fun::Sqrt ? Op::F64Sqrt : Op::F64Abs));
  }
  if (has_host_function(call.fun)) {
    // The library's, imported.
    emit(call.first);
    if (call.second) emit(*call.second);
    return code_.call(writer_.import(function_import(call.fun, unit_.realization.run)));
  }
  if (call.fun == Fun::IsNan) {
    Local x = emit_local(call.first);
    code_.get(x), code_.get(x);
    return code_.op(writer_.at_width(Op::F64Ne));
  }
  if (call.fun == Fun::ILog2) {
    // 63 − clz(x) for x ≥ 1, and 0 below.
    Local x = emit_local(call.first);
    code_.i64(63), code_.get(x), code_.op(Op::I64Clz), code_.op(Op::I64Sub);
    code_.i64(0);
    code_.get(x), code_.i64(1), code_.op(Op::I64GeS);
    return code_.op(Op::Select);
  }
  if (call.fun == Fun::Min || call.fun == Fun::Max) return extremum(call);
  base::unreachable("a function is the host's, Min, Max, IsNan or ILog2");
}

/// `f64.min` orders the zeros and gives NaN for either NaN, which is not the IR's meaning: `a`
/// where it is NaN, and otherwise `a < b ? a : b`, which gives `b` where `b` is NaN or the two are
/// equal. Where `b` is a number other than a zero, the choice is made the other way round with no
/// test, as then neither a NaN nor a tie of zeros tells the two apart; that is one instruction on
/// most processors.
void Expressions::extremum(const ex::Call& call) {
  Local a = emit_local(call.first);
  Local b = emit_local(*call.second);
  if (is_number(*call.second) && !is_zero(*call.second)) return choose_plainly(call.fun, b, a);
  code_.get(a), code_.get(b);
  code_.get(a), code_.get(a), code_.op(writer_.at_width(Op::F64Ne));
  code_.get(a), code_.get(b);
  code_.op(writer_.at_width(call.fun == Fun::Min ? Op::F64Lt : Op::F64Gt));
  code_.op(Op::I32Or);
  code_.op(Op::Select);
}

/// `first < second ? first : second` for `Fun::Min`, and with `>` for `Fun::Max`.
void Expressions::choose_plainly(Fun fun, Local first, Local second) {
  code_.get(first), code_.get(second);
  code_.get(first), code_.get(second);
  code_.op(writer_.at_width(fun == Fun::Min ? Op::F64Lt : Op::F64Gt));
  code_.op(Op::Select);
}

/// A constant that is not NaN.
bool Expressions::is_number(Ex expression) const {
  auto constant = unit_.exprs.as<ex::F>(expression);
  return constant && !std::isnan(constant->value);
}

/// A constant that is a zero of either sign at the unit's width.
bool Expressions::is_zero(Ex expression) const {
  double value = unit_.exprs.as<ex::F>(expression)->value;
  return (writer_.single ? static_cast<float>(value) : value) == 0;
}

void Expressions::compute(ex::Sel sel) {
  emit(sel.then);
  emit(sel.otherwise);
  emit(sel.condition);
  code_.op(Op::Select);
}

void Expressions::compute(ex::Cvt cvt) {
  emit(cvt.operand);
  switch (cvt.conversion) {
    case Cv::IToF:
      // As the evaluator converts: to the nearest f64, and from there to the width.
      code_.op(Op::F64ConvertI64S);
      if (writer_.single) code_.op(Op::F32DemoteF64);
      return;
    case Cv::FToI: return code_.op(writer_.single ? Op::I64TruncSatF32S : Op::I64TruncSatF64S);
    case Cv::BToF: return writer_.truth_to_real();
    case Cv::FToB: return writer_.to_truth();
  }
}

void Expressions::compute(ex::Load load) {
  Ty plane = unit_.ty_of(load.plane);
  address(load.plane, load.index, plane);
  code_.access(writer_.sample_load(plane), 0, writer_.regions.of(load.plane));
}

void Expressions::divide(ex::Bin bin) {
  Local left = emit_local(bin.left);
  Local right = emit_local(bin.right);
  if (bin.op == BOp::IRem) {
    code_.i64(0);
  } else {
    // By 0 the quotient is 0, and by −1 it is the wrapped negation: both are left × right.
    code_.get(left), code_.get(right), code_.op(Op::I64Mul);
  }
  code_.get(left), writer_.safe_divisor(right);
  code_.op(bin.op == BOp::IRem ? Op::I64RemS : Op::I64DivS);
  writer_.is_special_divisor(right);
  code_.op(Op::Select);
}

void Expressions::compute(const ex::Port& read) {
  const PortSlot& port = unit_.port(read.slot);
  switch (read.part) {
    case PortPart::Scalar:
      if (port.is_truth()) {
        writer_.port_word(read.slot, PortPart::Bool, 0, Op::I32Load);
        return writer_.truth_to_real();
      }
      [[fallthrough]];
    case PortPart::Comp:
      return writer_.port_word(read.slot, read.part, read.position,
                               writer_.load_op(carrier(port.leaf(read.position))));
    case PortPart::Bool:
    case PortPart::Present:
    case PortPart::Bounded:
      return writer_.port_word(read.slot, read.part, read.position, Op::I32Load);
    case PortPart::At: return sample_of_port(read, port);
    case PortPart::Count:
      // The host lays out a field of one axis with its count and its extent equal, absent too. Read
      // as one word, a walk over its items and the site loop around it test one bound, so the
      // optimiser knows the walk runs wherever the site loop does and runs the sites side by side.
      if (port.rank == 1 && port.boxed) {
        return writer_.port_word(read.slot, PortPart::Ext, 0, Op::I64Load);
      }
      return writer_.port_word(read.slot, read.part, read.position, Op::I64Load);
    case PortPart::Start:
    case PortPart::Ext:
    case PortPart::Plane:
    case PortPart::OutCount:
    case PortPart::OutPlane:
      return writer_.port_word(read.slot, read.part, read.position, Op::I64Load);
    case PortPart::OutPresent:
    case PortPart::Spanned: break;
  }
  base::unreachable("only a `PortSet` names whether a write is present, or lies in a span");
}

void Expressions::sample_of_port(const ex::Port& read, const PortSlot& port) {
  writer_.port_word(read.slot, PortPart::Plane, read.position, Op::I64Load);
  emit(*read.site);
  Region region = writer_.regions.of_port_plane(read.slot, read.position, false);
  if (port.leaf(read.position) == value::Leaf::Bool) {
    code_.op(Op::I64Add);
    code_.access(Op::I32Load8U, 0, region);
    return writer_.truth_to_real();
  }
  Ty plane = plane_of(carrier(port.leaf(read.position)));
  writer_.to_bytes(plane);
  code_.op(Op::I64Add);
  code_.access(writer_.sample_load(plane), 0, region);
}

}  // namespace sorvel_jit::wasm
