// What the parts of the module's writer share while they write the body of its `run`: the unit,
// the function's code and locals, and the carriers at the run's width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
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

struct Writer {
  Writer(const lower::Unit& unit, const Layout& layout, PlaceTable place_table);

  // Carriers at the run's width.
  Type real() const { return single ? Type::F32 : Type::F64; }
  Type type(lower::Ty ty) const;
  Op load_op(lower::Ty ty) const;
  Op store_op(lower::Ty ty) const;
  /// The bytes of a sample of the plane, as a power of 2.
  unsigned log2_sample(lower::Ty plane) const;
  Op sample_load(lower::Ty plane) const;
  Op sample_store(lower::Ty plane) const;
  Op at_width(Op f64_op) const { return wasm::at_width(f64_op, single); }

  Local reg(lower::Reg reg);
  platform::wasm::Import import(std::string_view name);
  /// A local that serves until the statement being written ends.
  Local temporary(Type type);
  /// Makes the temporaries of the statement that has ended serve again.
  void release_temporaries();

  void real_constant(double value);
  /// Turns the Real on the stack into whether it is not zero.
  void to_truth();
  /// Turns the Bool on the stack into 1.0 or 0.0.
  void truth_to_real();
  /// Turns a count of samples of the plane on the stack into bytes.
  void to_bytes(lower::Ty plane);
  /// Pushes a word of the ports that the host gives, from its local where the run carries it.
  void port_word(Slot slot, lower::PortPart part, std::size_t position, Op op);
  /// Fails the run with `failure` where the Bool on the stack holds, or raises `raised` there.
  void fail_if(std::uint32_t failure);
  /// Ends the run with `code`: returns it, or, where the run takes many steps in one call, leaves
  /// for the end of its steps with it.
  void end_with(std::uint32_t code);

  // Integer arithmetic as the IR defines it where an instruction would trap.
  void is_special_divisor(Local local);
  void safe_divisor(Local local);

  const lower::Unit& unit;
  const Layout& layout;
  PlaceTable place_table;
  bool single;
  platform::wasm::Module module;
  platform::wasm::Function code;
  Local block{0};
  Local part{1};   ///< Which share of each shared loop the run takes, from 0.
  Local parts{2};  ///< Of how many shares, at least 1.
  std::vector<std::optional<Local>> registers;
  /// Where a run carries its states from step to step: by the offset of a word as read, the load
  /// that its local stands for, and the local.
  std::unordered_map<std::uint64_t, std::pair<Op, Local>> carried_words;
  /// Where a run carries its states from step to step: by the offset of a word as written, the
  /// local that a step writes in its place.
  std::unordered_map<std::uint64_t, Local> carried_writes;
  /// Where a run of many steps has weighed before its first step whether a ring can fail in any of
  /// them: by the ring's register, the local that holds 1 where it cannot.
  std::unordered_map<lower::Reg, Local> exact_rings;
  /// Where a run takes many steps in one call: the block that its endings leave, and the local
  /// that holds the code it ends with.
  struct Ending {
    platform::wasm::Label steps;
    Local code;
  };
  std::optional<Ending> ending;
  /// While the first run of a flagged loop is written: the local that its failures raise, in
  /// place of ending the run.
  std::optional<Local> raised;
  Regions regions;
  std::unordered_map<Type, std::vector<Local>> temporaries;  ///< In use by the statement.
  std::unordered_map<Type, std::vector<Local>> free_temporaries;
};

}  // namespace sorvel_jit::wasm
