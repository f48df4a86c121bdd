// Writes the expressions of a unit's statements. Within a statement, an expression that it reads
// more than once is computed once, into a temporary local.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "sorvel-jit/wasm/writer.h"

namespace sorvel_jit::wasm {

class Expressions {
 public:
  explicit Expressions(Writer& writer) : writer_(writer), code_(writer.code), unit_(writer.unit) {}

  /// Forgets what the statement before computed; its temporaries serve again.
  void begin_statement();
  /// Counts the reads of each expression of the statement about to be written.
  void count_uses(const lower::Stmt& statement);
  void emit(lower::Ex expression);
  /// Computes `expression` into a local, for an instruction that reads it twice.
  Local emit_local(lower::Ex expression);
  /// Pushes the address of sample `index` of the plane.
  void address(lower::Ex plane, lower::Ex index, lower::Ty ty);
  Op binary_op(lower::BOp op) const;

 private:
  void count_uses(lower::Ex expression);

  void compute(lower::ex::F constant);
  void compute(lower::ex::I constant) { code_.i64(constant.value); }
  void compute(lower::ex::B constant) { code_.i32(constant.value); }
  void compute(lower::ex::R read) { code_.get(writer_.reg(read.reg)); }
  void compute(lower::ex::Neg negation);
  void compute(lower::ex::Not negation);
  void compute(lower::ex::Bin bin);
  void compute(const lower::ex::Call& call);
  void extremum(const lower::ex::Call& call);
  void choose_plainly(lower::Fun fun, Local first, Local second);
  bool is_number(lower::Ex expression) const;
  bool is_zero(lower::Ex expression) const;
  void compute(lower::ex::Sel sel);
  void compute(lower::ex::Cvt cvt);
  void compute(lower::ex::Load load);
  void compute(const lower::ex::Port& read);
  void sample_of_port(const lower::ex::Port& read, const PortSlot& port);
  /// Integer division as the IR defines it where `i64.div_s` would trap.
  void divide(lower::ex::Bin bin);

  Writer& writer_;
  platform::wasm::Function& code_;
  const lower::Unit& unit_;
  std::unordered_map<lower::Ex, std::uint32_t> uses_;  ///< In the statement being written.
  std::unordered_map<lower::Ex, Local> computed_;
};

}  // namespace sorvel_jit::wasm
