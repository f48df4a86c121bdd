// Integer arithmetic as the IR defines it where an instruction would trap, and the checks of
// overflow and range that fail a run.
#include <limits>

#include "sorvel-jit/wasm/generator.h"

namespace sorvel_jit::wasm {

using namespace lower;

/// Pushes whether the Int in `local` is 0 or −1, by which `i64.div_s` and `i64.rem_s` trap or
/// mean something else than the IR.
void Generator::is_special_divisor(Local local) {
  code_.get(local), code_.i64(1), code_.op(Op::I64Add);  // 0 and −1 become 1 and 0.
  code_.i64(1), code_.op(Op::I64LeU);
}

/// Pushes the divisor in `local`, made 1 where it is special.
void Generator::safe_divisor(Local local) {
  code_.i64(1), code_.get(local), is_special_divisor(local), code_.op(Op::Select);
}

void Generator::divide(ex::Bin bin) {
  Local left = emit_local(bin.left);
  Local right = emit_local(bin.right);
  if (bin.op == BOp::IRem) {
    code_.i64(0);
  } else {
    // By 0 the quotient is 0, and by −1 it is the wrapped negation: both are left × right.
    code_.get(left), code_.get(right), code_.op(Op::I64Mul);
  }
  code_.get(left), safe_divisor(right);
  code_.op(bin.op == BOp::IRem ? Op::I64RemS : Op::I64DivS);
  is_special_divisor(right);
  code_.op(Op::Select);
}

/// Pushes whether `op` overflows, of the operands in `x` and `y` and the wrapped answer in `r`.
void Generator::overflows(RingOp op, Local x, Local y, Local r) {
  switch (op) {
    case RingOp::Add:  // The answer's sign differs from both operands'.
      code_.get(x), code_.get(r), code_.op(Op::I64Xor);
      code_.get(y), code_.get(r), code_.op(Op::I64Xor);
      code_.op(Op::I64And), code_.i64(0), code_.op(Op::I64LtS);
      return;
    case RingOp::Sub:  // The operands' signs differ, and the answer's differs from x's.
      code_.get(x), code_.get(y), code_.op(Op::I64Xor);
      code_.get(x), code_.get(r), code_.op(Op::I64Xor);
      code_.op(Op::I64And), code_.i64(0), code_.op(Op::I64LtS);
      return;
    case RingOp::Mul: {
      // By −1 only the least Int overflows. By any other x but 0, r / x gives y back unless it
      // overflowed.
      code_.get(y), code_.i64(std::numeric_limits<std::int64_t>::min()), code_.op(Op::I64Eq);
      code_.get(r), safe_divisor(x), code_.op(Op::I64DivS), code_.get(y), code_.op(Op::I64Ne);
      code_.get(x), code_.op(Op::I64Eqz), code_.op(Op::I32Eqz), code_.op(Op::I32And);
      code_.get(x), code_.i64(-1), code_.op(Op::I64Eq);
      code_.op(Op::Select);
      return;
    }
  }
}

Result<> Generator::compile(const stmt::Ring& ring) {
  Local x = emit_local(ring.left);
  Local y = emit_local(ring.right);
  Local r = temporary(Type::I64);
  code_.get(x), code_.get(y), code_.op(binary_op(plain(ring.op))), code_.set(r);
  overflows(ring.op, x, y, r);
  guard(ring.guard);
  code_.op(Op::I32And);
  fail_if(to_code(ring.code));
  code_.get(r);
  code_.set(reg(ring.reg));
  return {};
}

Result<> Generator::compile(const stmt::Floor& floor) {
  Local whole = temporary(real());
  Local fits = temporary(Type::I32);
  emit(floor.value);
  code_.op(at_width(Op::F64Floor));
  code_.set(whole);
  code_.get(whole), real_constant(-0x1p63), code_.op(at_width(Op::F64Ge));
  code_.get(whole), real_constant(0x1p63), code_.op(at_width(Op::F64Lt));
  code_.op(Op::I32And), code_.set(fits);
  code_.get(fits), code_.op(Op::I32Eqz);
  guard(floor.guard);
  code_.op(Op::I32And);
  fail_if(to_code(FailCode::FloorRange));
  code_.get(whole), code_.op(single_ ? Op::I64TruncSatF32S : Op::I64TruncSatF64S);
  code_.i64(0), code_.get(fits), code_.op(Op::Select);
  code_.set(reg(floor.reg));
  return {};
}

}  // namespace sorvel_jit::wasm
