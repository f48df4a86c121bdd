// The instructions of the bytecode engine, a register machine.
//
// A register is one 64-bit word. It holds an Int, the bits of a double (at f32, of one that a float
// holds exactly), a truth as 0 or 1, or the address of a plane.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "sorvel/kernel/lower/statements.h"

namespace sorvel::kernel::bytecode {

using Word = std::uint64_t;

/// A register's number. Constants have registers too, so an operand is never anything else.
using Register = std::uint32_t;

using Part = lower::PortPart;
using Ar = lower::RingOp;

/// How the samples of a plane are stored.
enum class Storage : std::uint8_t { Int, Double, Float, Byte };

/// What each does is said at its row of `ops.def`.
enum class Op : std::uint8_t {
#define SORVEL_OP(name, roles) name,
#include "sorvel/kernel/bytecode/ops.def"
#undef SORVEL_OP
};

inline constexpr std::size_t op_count = 0
#define SORVEL_OP(...) +1
#include "sorvel/kernel/bytecode/ops.def"
#undef SORVEL_OP
    ;

/// The instruction that stands as far past `first` as `member` does past `origin`, in a family
/// whose instructions are in the order of its own.
template <class Family>
constexpr Op counterpart(Op first, Family member, Family origin) {
  return Op(std::to_underlying(first) + std::to_underlying(member) - std::to_underlying(origin));
}

struct Ins {
  Op op;
  std::uint8_t mode = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
  std::uint32_t d = 0;
  std::uint32_t e = 0;

  /// The registers that the fields name for reading. Those of a `Helper` are in its side table,
  /// and those of a `NextStep` in the program's `StepCode`.
  base::SmallVector<Register, 5> reads() const;
  /// Makes each field that names `from` for reading name `to`.
  void rename_reads(Register from, Register to);
  base::SmallVector<Register, 2> writes() const;

  bool is_value() const;
  /// Whether it reads a sample of a plane, which a store may have changed since it last read it.
  bool loads() const;

  /// The field that holds where a jump goes, or null.
  std::uint32_t* target();
  const std::uint32_t* target() const { return const_cast<Ins*>(this)->target(); }

  friend bool operator==(const Ins&, const Ins&) = default;
};

/// The operands of a `Helper`, which are too many for an instruction: the colour of a lightness, a
/// chroma and a hue as `cmap::from_oklch` makes it, with alpha 1.0.
struct ColorOperation {
  std::array<Register, 3> operands;
  std::array<Register, 4> channels;
};

}  // namespace sorvel::kernel::bytecode
