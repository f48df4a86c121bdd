// The expressions of the kernel IR, and the arena that holds each of them once.
//
// An expression has no effect and never traps. Both arms of a document's `if` are computed and only
// checks carry guards, so an operation must answer something for every operand, and go on.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "base/hash_index.h"
#include "base/id.h"
#include "base/small_vector.h"

namespace sorvel::kernel::lower {

/// A register: an index into `Unit::registers`. Names repeat, so only this identifies one.
using Reg = base::Id<struct RegTag>;

/// A port slot: an index into `Unit::ports`.
using Slot = base::Id<struct SlotTag>;

/// An expression of one unit. Two are equal exactly when they have the same structure.
using Ex = base::Id<struct ExTag>;

/// The carrier of a register or an expression. There is no plane of truths: inside a unit a field
/// of truth is a Real plane of 0.0 and 1.0, and a Bool component of a single value is such a Real.
enum class Ty : std::uint8_t {
  Real,       ///< A float of the unit's run width. Every operation rounds to that width.
  Int,        ///< A signed 64-bit integer at both widths; 32 bits in WGSL.
  Bool,       ///< A truth.
  RealPlane,  ///< A flat buffer of Reals, one for each site of a field.
  IntPlane,   ///< A flat buffer of Ints.
};

constexpr bool is_plane(Ty ty) { return ty == Ty::RealPlane || ty == Ty::IntPlane; }

/// The plane that holds samples of this carrier; truths are held as Reals.
constexpr Ty plane_of(Ty sample) { return sample == Ty::Int ? Ty::IntPlane : Ty::RealPlane; }

enum class BOp : std::uint8_t {
  // Two Reals give a Real. A multiply is never fused with an add, and nothing is reassociated.
  Add,
  Sub,
  Mul,
  Div,
  // Two Reals give a Bool. With a NaN, only `Ne` holds.
  Lt,
  Le,
  Gt,
  Ge,
  Eq,
  Ne,
  // Two Ints give an Int. These three wrap; `stmt::Ring` is their checked form. The C text spells
  // them with signed operators, where wrapping takes -fwrapv, so use a `Ring` wherever a document
  // can bring about an overflow.
  IAdd,
  ISub,
  IMul,
  IDiv,  ///< Toward zero. By 0 it gives 0 (anything in WGSL); the least Int by −1 gives itself.
  IRem,  ///< With the sign of the dividend. By 0 and by −1 it gives 0.
  IAnd,  ///< Bitwise, as are the next two.
  IOr,
  IXor,
  /// Shifted right by a count from 0 to 63, rounding down as `div` by that power of two does.
  IShr,
  // Two Ints give a Bool.
  ILt,
  ILe,
  IGt,
  IGe,
  IEq,
  INe,
  // Two Bools give a Bool. The right operand may be computed whatever the left one is.
  And,
  Or,
  // Two Ints give an Int: an Int at least 0 by a constant above 0, as the ranges show them, where
  // the quotient and the remainder are those of `IDiv` and `IRem`, which a target may take
  // unsigned.
  UDiv,
  URem,
};

struct BOpInfo {
  std::string_view name;
  std::string_view symbol;  ///< The operator in C and in WGSL.
  Ty operands;
  Ty result;
};

const BOpInfo& info(BOp op);

/// Those without a comment are the C library's functions of one Real at the run width: the
/// evaluator's own, of which `elementary` gives each.
enum class Fun : std::uint8_t {
  Sin,
  Cos,
  Tan,
  Asin,
  Acos,
  Atan,
  Exp,
  Log,
  Log10,
  Sqrt,
  Abs,
  Pow,    ///< The library's `pow` of a base and an exponent.
  Atan2,  ///< The library's `atan2` of y and x.
  Hypot,  ///< The library's `hypot`.
  Min,    ///< Of a and b: a when it is NaN, else b when it is NaN, else `a < b ? a : b`.
  Max,    ///< Likewise, with `a > b ? a : b`. So of two zeros the second is the answer.
  IsNan,  ///< A Real gives a Bool.
  Lin,    ///< An sRGB channel in linear light, as `cmap::to_linear` computes it.
  Cbrt,   ///< The library's `cbrt`.
  Srgb,   ///< A linear channel encoded in sRGB, as `cmap::to_srgb` computes it, in doubles.
  // Of x and y, the real and then the imaginary part of the library's function of the Complex
  // x + iy: `csin` and the rest, as the evaluator takes them of `std::complex`.
  SinRe,
  SinIm,
  CosRe,
  CosIm,
  TanRe,
  TanIm,
  AsinRe,
  AsinIm,
  AcosRe,
  AcosIm,
  AtanRe,
  AtanIm,
  ExpRe,
  ExpIm,
  LogRe,
  LogIm,
  SqrtRe,
  SqrtIm,
  ILog2,  ///< An Int gives the Int ⌊log₂ a⌋, and 0 below 1 (anything in WGSL).
};

struct FunInfo {
  std::string_view name;
  std::size_t arity;
  Ty operands;
  Ty result;
};

const FunInfo& info(Fun fun);

enum class Cv : std::uint8_t {
  IToF,  ///< Int to Real: to the nearest double, and at f32 from there to the nearest float.
  FToI,  ///< Real to Int, toward zero. It saturates, and NaN gives 0.
  BToF,  ///< Bool to Real: 1.0 or 0.0.
  FToB,  ///< Real to Bool: whether it is not zero, so NaN is true.
};

struct CvInfo {
  std::string_view name;
  Ty operand;
  Ty result;
};

const CvInfo& info(Cv conversion);

/// One scalar or plane of a port. Where a part has a leaf, it is an Int (or an Int plane) for an
/// Int leaf and a Real (or a Real plane) for any other. `ex::Port::position` is its j or its axis.
enum class PortPart : std::uint8_t {
  Scalar,      ///< The value of a port for which `PortSlot::is_scalar` holds.
  Bool,        ///< The value of a single truth, as a Bool.
  Comp,        ///< Leaf j of any other single value.
  Count,       ///< The site count of a field as read; 0 when it is absent.
  Start,       ///< The start of a `boxed` field on one axis.
  Ext,         ///< The extent of a `boxed` field on one axis.
  Plane,       ///< Plane j of a field as read. Never of a Bool leaf, and never stored to.
  At,          ///< One sample of plane j as read. The only way to read a Bool plane: 0.0 or 1.0.
  OutCount,    ///< The site count of the buffers that the host gives for a written field.
  OutPlane,    ///< Buffer j of a written field. Never of a Bool leaf; overlaps no plane as read.
  Present,     ///< Whether an `optional` port holds a value, as a Bool.
  OutPresent,  ///< Whether the write of an `optional` port holds one. Only `PortSet` names it.
  /// Whether every sample of Int plane j as read lies in the span that the gathered middle of a
  /// row takes a sample to lie in (see `split_rows`), as a Bool. Only that middle reads it.
  Bounded,
  /// Whether every sample that the run stored to Int plane j of a written field lies in the span
  /// of its `Bounded`, as a Bool. Only `PortSet` names it, once, after the last store, and a run
  /// shared out sets it in each share for its own stores, which the host joins.
  Spanned,
};

namespace ex {

/// A Real constant. At f32 it is rounded once, from this value.
struct F {
  double value;
  friend bool operator==(F a, F b) {
    return std::bit_cast<std::uint64_t>(a.value) == std::bit_cast<std::uint64_t>(b.value);
  }
};

/// An Int constant.
struct I {
  std::int64_t value;
  /// It stands for the least or the greatest Int of whichever carrier runs it, not for a number
  /// that the document states. WGSL narrows such a constant, and refuses any other beyond 32 bits.
  bool carrier_limit = false;
  friend bool operator==(I, I) = default;
};

/// A Bool constant.
struct B {
  bool value;
  friend bool operator==(B, B) = default;
};

/// The value that a register holds where the expression is computed.
struct R {
  Reg reg;
  friend bool operator==(R, R) = default;
};

/// The negation of a Real, or of an Int as `ISub` from 0.
struct Neg {
  Ex operand;
  friend bool operator==(Neg, Neg) = default;
};

struct Not {
  Ex operand;
  friend bool operator==(Not, Not) = default;
};

struct Bin {
  BOp op;
  Ex left;
  Ex right;
  friend bool operator==(Bin, Bin) = default;
};

struct Call {
  Fun fun;
  Ex first;
  std::optional<Ex> second;
  friend bool operator==(const Call&, const Call&) = default;
};

/// `then` where the condition holds, else `otherwise`. Both have one carrier, and both may be
/// computed: this cannot shield a `Load`. Only the source of a `Copy` selects between planes, and
/// on the back ends whose planes are addresses the value of a `Let` too.
struct Sel {
  Ex condition;
  Ex then;
  Ex otherwise;
  friend bool operator==(Sel, Sel) = default;
};

/// Sample `index`, from 0, of a plane register or a port's plane. No engine tests the index.
struct Load {
  Ex plane;
  Ex index;
  friend bool operator==(Load, Load) = default;
};

struct Cvt {
  Cv conversion;
  Ex operand;
  friend bool operator==(Cvt, Cvt) = default;
};

/// A part of a port. In C a `PortSet` overwrites the value as read, so a step reads a single value
/// into a register before it writes any.
struct Port {
  Slot slot;
  PortPart part;
  std::uint32_t position = 0;  ///< The leaf or the axis, for the parts that have one.
  std::optional<Ex> site;      ///< The index that `At` reads, untested as that of a `Load`.
  friend bool operator==(const Port&, const Port&) = default;
};

}  // namespace ex

using ExNode = std::variant<ex::F, ex::I, ex::B, ex::R, ex::Neg, ex::Not, ex::Bin, ex::Call,
                            ex::Sel, ex::Load, ex::Cvt, ex::Port>;

/// The direct operands of an expression, left to right.
base::SmallVector<Ex, 3> operands(const ExNode& node);

/// The expressions of one unit. Build them with a `Builder`, which works out their carriers.
class Exprs {
 public:
  /// The one expression of this structure.
  Ex intern(const ExNode& node, Ty ty);

  /// By value, because building another expression moves the nodes.
  ExNode operator[](Ex expression) const { return entries_[expression.index].node; }

  /// The expression, when it is of the variant `Node`: `exprs.as<ex::Bin>(e)`.
  template <class Node>
  std::optional<Node> as(Ex expression) const {
    if (const Node* node = std::get_if<Node>(&entries_[expression.index].node)) return *node;
    return std::nullopt;
  }

  Ty ty(Ex expression) const { return entries_[expression.index].ty; }

  /// An operand always has a lower index than its expression.
  std::size_t size() const { return entries_.size(); }

  /// The levels of the most deeply nested expression.
  std::size_t greatest_depth() const { return greatest_depth_; }

 private:
  struct Entry {
    ExNode node;
    Ty ty;
    std::uint32_t depth;
  };

  std::vector<Entry> entries_;
  base::HashIndex<Ex> known_;
  std::size_t greatest_depth_ = 0;
};

}  // namespace sorvel::kernel::lower
