// Writes the statements of a unit in its serial form as the body of the module's `run`.
//
// Within a statement, an expression that it reads more than once is computed once, into a
// temporary local; a statement's temporaries serve again after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sorvel-jit/wasm/generate.h"
#include "sorvel-jit/wasm/regions.h"

namespace sorvel_jit::wasm {

using platform::wasm::Local;
using platform::wasm::Op;
using platform::wasm::Type;

/// The f32 instruction of an f64 comparison or arithmetic, when the run is single.
constexpr Op at_width(Op f64_op, bool single) {
  if (!single) return f64_op;
  bool compares = f64_op >= Op::F64Eq && f64_op <= Op::F64Ge;
  Op f64_first = compares ? Op::F64Eq : Op::F64Abs;
  Op f32_first = compares ? Op::F32Eq : Op::F32Abs;
  return Op(int(f32_first) + int(f64_op) - int(f64_first));
}

class Generator {
 public:
  Generator(const lower::Unit& unit, const Layout& layout, PlaceTable place_table);

  /// The module, whose `run` writes the answer and whether it is present after the body.
  Result<platform::wasm::Bytes> generate() &&;

 private:
  // Carriers at the run's width.
  Type real() const { return single_ ? Type::F32 : Type::F64; }
  Type type(lower::Ty ty) const;
  Op load_op(lower::Ty ty) const;
  Op store_op(lower::Ty ty) const;
  /// The bytes of a sample of the plane, as a power of 2.
  unsigned log2_sample(lower::Ty plane) const;
  Op sample_load(lower::Ty plane) const;
  Op sample_store(lower::Ty plane) const;
  Op at_width(Op f64_op) const { return wasm::at_width(f64_op, single_); }

  Local reg(lower::Reg reg);
  platform::wasm::Import import(std::string_view name);
  void store_answer(const lower::Val& answer);
  /// Stores what `value` computes in the answer's word `word`.
  void answer_word(lower::Ex value, std::size_t word, Op store);

  // Expressions.
  void begin_statement();
  void count_uses(lower::Ex expression);
  void count_uses(const lower::Stmt& statement);
  Local temporary(Type type);
  void emit(lower::Ex expression);
  /// Computes `expression` into a local, for an instruction that reads it twice.
  Local emit_local(lower::Ex expression);

  void real_constant(double value);
  /// Turns the Real on the stack into whether it is not zero.
  void to_truth();
  /// Turns the Bool on the stack into 1.0 or 0.0.
  void truth_to_real();
  /// Turns a count of samples of the plane on the stack into bytes.
  void to_bytes(lower::Ty plane);
  /// Pushes the address of sample `index` of the plane.
  void address(lower::Ex plane, lower::Ex index, lower::Ty ty);

  void compute(lower::ex::F constant);
  void compute(lower::ex::I constant) { code_.i64(constant.value); }
  void compute(lower::ex::B constant) { code_.i32(constant.value); }
  void compute(lower::ex::R read) { code_.get(reg(read.reg)); }
  void compute(lower::ex::Neg negation);
  void compute(lower::ex::Not negation);
  void compute(lower::ex::Bin bin);
  Op binary_op(lower::BOp op) const;
  void compute(const lower::ex::Call& call);
  void extremum(const lower::ex::Call& call);
  void compute(lower::ex::Sel sel);
  void compute(lower::ex::Cvt cvt);
  void compute(lower::ex::Load load);

  // Integer arithmetic as the IR defines it where an instruction would trap, and the checks of
  // overflow and range.
  void is_special_divisor(Local local);
  void safe_divisor(Local local);
  void divide(lower::ex::Bin bin);
  void overflows(lower::RingOp op, Local x, Local y, Local r);
  Result<> compile(const lower::stmt::Ring& ring);
  Result<> compile(const lower::stmt::Floor& floor);

  // Ports.
  void port_word(Slot slot, lower::PortPart part, std::size_t position, Op op);
  void compute(const lower::ex::Port& read);
  void sample_of_port(const lower::ex::Port& read, const PortSlot& port);
  Result<> compile(const lower::stmt::PortSet& set);
  Result<> compile(const lower::stmt::OutStore& store);
  Result<> compile(const lower::stmt::OutCopy& copy);

  // Statements.
  Result<> statements(const lower::Block& block);
  /// Fails the run with `code` where the Bool on the stack holds.
  void fail_if(std::uint32_t code);
  /// Pushes whether a failure counts: where the guard holds, or always.
  void guard(const std::optional<lower::Ex>& guard);
  Result<> compile(const lower::stmt::Let& let);
  Result<> compile(const lower::stmt::Assign& assign);
  Result<> compile(const lower::stmt::Alloc& alloc);
  Result<> compile(const lower::stmt::Free& free);
  Result<> table(lower::Reg reg, const Plane& samples);
  Result<> compile(const lower::stmt::RealTable& reals);
  Result<> compile(const lower::stmt::IntTable& ints);
  Result<> compile(const lower::stmt::Store& store);
  Result<> compile(const lower::stmt::Copy& copy);
  Result<> compile(const lower::stmt::Check& check);
  Result<> compile(const lower::stmt::Color& color);
  Result<> compile(const lower::stmt::Return&);
  Result<> compile(const auto&) { base::unreachable("a module is written from the serial form"); }

  // Control.
  Result<> compile(const lower::stmt::For& loop);
  Result<> compile(const lower::stmt::Loop& loop);
  Result<> compile(const lower::stmt::Break&);
  Result<> compile(const lower::stmt::If& branch);

  const lower::Unit& unit_;
  const Layout& layout_;
  PlaceTable place_table_;
  bool single_;
  platform::wasm::Module module_;
  platform::wasm::Function code_;
  Local block_{0};
  std::vector<std::optional<Local>> registers_;
  Regions regions_;
  std::unordered_set<lower::Reg> allocated_;
  std::vector<platform::wasm::Label>
      breaks_;  ///< The blocks that a `Break` leaves, innermost last.

  std::unordered_map<lower::Ex, std::uint32_t> uses_;  ///< In the statement being written.
  std::unordered_map<lower::Ex, Local> computed_;
  std::unordered_map<Type, std::vector<Local>> temporaries_;  ///< In use by the statement.
  std::unordered_map<Type, std::vector<Local>> free_temporaries_;
};

}  // namespace sorvel_jit::wasm
