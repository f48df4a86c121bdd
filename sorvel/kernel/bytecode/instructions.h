// The instructions of the bytecode engine, a register machine.
//
// A register is one 64-bit word. It holds an Int, the bits of a double (at f32, of one that a float
// holds exactly), a truth as 0 or 1, or the address of a plane.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sorvel/kernel/lower/statements.h"

namespace sorvel::kernel::bytecode {

using Word = std::uint64_t;

/// A register's number. Constants have registers too, so an operand is never anything else.
using Register = std::uint32_t;

using Part = lower::PortPart;
using Ar = lower::RingOp;

/// How the samples of a plane are stored.
enum class Storage : std::uint8_t { Int, Double, Float, Byte };

/// The fields are called a to e. A *value* instruction only writes register a, and cannot fail.
enum class Op : std::uint8_t {
  Mov,   ///< a = b
  FNeg,  ///< a = −b
  Not,   ///< a = not b
  // a = b ∘ c, at f64.
  FAdd,
  FSub,
  FMul,
  FDiv,
  // The same at f32.
  SAdd,
  SSub,
  SMul,
  SDiv,
  // a = b ∘ c, as the IR's operators from `Lt` to `Or`, in their order: the compiler finds each
  // by its distance from the first.
  FLt,
  FLe,
  FGt,
  FGe,
  FEq,
  FNe,
  IAdd,
  ISub,
  IMul,
  IDiv,
  IRem,
  IAnd,
  IOr,
  IXor,
  ILt,
  ILe,
  IGt,
  IGe,
  IEq,
  INe,
  And,
  Or,
  Un,       ///< a = the `Fun` in `mode` of b
  Bi,       ///< a = the `Fun` in `mode` of b and c
  Min,      ///< a = `Fun::Min` of b and c
  Max,      ///< a = `Fun::Max` of b and c
  IsNan,    ///< a = whether b is NaN
  ILog2,    ///< a = `Fun::ILog2` of b
  Sel,      ///< a = b ? c : d
  Load,     ///< a = b[c]. Here and wherever a plane is read or written, `mode` is its `Storage`.
  LoadAt,   ///< a = b[c + d]
  StoreAt,  ///< a[b + c] = d
  Zip,      ///< a[b] = c[e] ∘ d[e] at f64, for the `Ar` in `mode`
  SZip,     ///< The same at f32.
  // A back edge's e is what a turn of its loop runs (see `weigh_loops`).
  Next,   ///< Raises a, and jumps to c while it is below b.
  Next2,  ///< Raises a and c, and jumps to d while a is below b.
  // a = the IR's conversion of b, likewise in its order.
  IToF,
  FToI,
  BToF,
  FToB,
  Port,   ///< a = port word b, for the `Part` in `mode`. For `At`: byte c of that Bool plane.
  Alloc,  ///< a = a scratch plane of b samples
  /// a = the plane of b samples that every share of the run writes a part of (see `RunShare`)
  SharedAlloc,
  Free,    ///< Releases the scratch plane a.
  Table,   ///< a = the program's table number b
  Store,   ///< a[b] = c
  Copy,    ///< Copies d samples, from b[c] on, to a.
  Jmp,     ///< Jumps to a; e as for `Next`.
  Jz,      ///< Jumps to b when a is false.
  JgeI,    ///< Jumps to c when the Int a is at least b.
  Check,   ///< Fails with the code c when a is false and the guard b is true.
  Ring,    ///< a = b ∘ c for the `Ar` in `mode`. An overflow under the guard d fails with code e.
  Floor,   ///< a = ⌊b⌋. Out of range it is 0, and fails under the guard c with the code d.
  Helper,  ///< Runs the program's colour operation number a.
  PortSet,    ///< port word a = b
  PortStore,  ///< Sample b of the plane in port word a = c.
  PortCopy,   ///< Copies c samples of b to the plane in port word a.
  /// Narrows the Int bounds a and b of a shared loop to the run's share of its passes, and
  /// records that the run has reached stage c (see `RunShare`).
  TakeShare,
  Stage,  ///< Records that the run has reached stage a.
  /// Waits for the run's other shares, as `platform::os::wait_for_parts` does, and ends the run as
  /// `Stop` does where one of them ended first: its ending comes at an earlier stage.
  Wait,
  /// Ends a step of a run of many with its states in registers (see `StepCode`), and starts the
  /// next at a where one is to follow.
  NextStep,
  /// Ends a run of no shares, which only tests the guard, as completed: the guard holds. Any other
  /// run goes on.
  GuardHeld,
  Stop,    ///< Ends a step whose guard is false.
  Return,  ///< Ends the run.
};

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

  /// The field that holds where a jump goes, or null.
  std::uint32_t* target();
  const std::uint32_t* target() const { return const_cast<Ins*>(this)->target(); }

  friend bool operator==(const Ins&, const Ins&) = default;
};

/// The operands of a `Helper`, which are too many for an instruction.
struct ColorOperation {
  bool mixes;  ///< Two colours and a fraction; otherwise lightness, chroma and hue.
  base::SmallVector<Register, 9> operands;
  std::array<Register, 4> channels;
};

}  // namespace sorvel::kernel::bytecode
