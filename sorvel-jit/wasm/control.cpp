// Loops and branches, as the structured blocks of WebAssembly.
#include "sorvel-jit/wasm/generator.h"

namespace sorvel_jit::wasm {

using namespace lower;
using platform::wasm::Label;

Result<> Generator::compile(const stmt::For& loop) {
  Local variable = reg(loop.variable);
  emit(loop.lower);
  code_.set(variable);
  Local upper = code_.add_local(Type::I64);
  emit(loop.upper);
  code_.set(upper);
  Label done = code_.open(Op::Block);
  Label again = code_.open(Op::Loop);
  code_.get(variable), code_.get(upper), code_.op(Op::I64GeS), code_.br_if(done);
  TRY(statements(loop.body));
  code_.get(variable), code_.i64(1), code_.op(Op::I64Add), code_.set(variable);
  code_.br(again);
  code_.close(), code_.close();
  return {};
}

Result<> Generator::compile(const stmt::Loop& loop) {
  Label done = code_.open(Op::Block);
  Label again = code_.open(Op::Loop);
  breaks_.push_back(done);
  TRY(statements(loop.body));
  breaks_.pop_back();
  code_.br(again);
  code_.close(), code_.close();
  return {};
}

Result<> Generator::compile(const stmt::Break&) {
  code_.br(breaks_.back());
  return {};
}

Result<> Generator::compile(const stmt::If& branch) {
  emit(branch.condition);
  code_.open(Op::If);
  TRY(statements(branch.then));
  if (!branch.otherwise.empty()) {
    code_.op(Op::Else);
    TRY(statements(branch.otherwise));
  }
  code_.close();
  return {};
}

}  // namespace sorvel_jit::wasm
