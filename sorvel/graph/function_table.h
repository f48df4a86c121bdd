// The signatures of the builtin functions: what each takes, and the kind of what it answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/fixed_list.h"
#include "base/sum.h"
#include "sorvel/graph/builtin_id.h"
#include "sorvel/graph/kind_lattice.h"

namespace sorvel::kernel::table {

/// What a literal written for a parameter must be.
enum class SlotKind : std::uint8_t { Numeric, Text, Any };

struct Slot {
  std::string_view name;
  SlotKind kind = SlotKind::Any;
};

/// How the rank of a result follows from the arguments. A List counts as rank 1.
struct Rank {
  enum Rule : std::uint8_t {
    Stated,        ///< `number` itself.
    Common,        ///< The one rank above 0 among the arguments, if any.
    CommonOrZero,  ///< 0 over one argument, else as `Common`.
    OfArgument,    ///< That of argument `number`.
  };

  Rule rule = Stated;
  std::uint8_t number = 0;
};

/// How the met fiber of some arguments becomes the fiber of the result.
enum class Lift : std::uint8_t {
  Same,
  Real,       ///< Real, from a Real, an Int or a Rational.
  Analytic,   ///< The same, and a Complex stays: a function that the evaluator takes in ℂ.
  Widen,      ///< Real from an Int; any other number or vector of numbers stays.
  Magnitude,  ///< Real from a Complex; any other number stays.
};

/// A fiber that the builtin fixes, at most sized by its arguments.
enum class Out : std::uint8_t {
  Real,
  Int,
  Bool,
  Complex,
  Color,
  Vector,      ///< One Real per argument.
  Site,        ///< One coordinate per argument.
  Extent,      ///< Likewise.
  Mat,         ///< One row per argument.
  Transposed,  ///< The `Mat<m, n>` of a `Mat<n, m>`.
  Diagonal,    ///< The `Mat<n, n>` of a List of n numbers.
  Rot,         ///< SO2 from a number, SO3 from a vector of three.
  Space,       ///< The box of the first argument; only the kind pass can tell.
  Shape,       ///< That box's extent; likewise.
};

struct ResCases {
  /// The kind of one argument, its optional mark included.
  struct Same {
    std::uint8_t arg = 0;
  };
  /// The meet of the fibers of some arguments, lifted.
  struct Met {
    base::FixedList<std::uint8_t, 2> of;  ///< Empty for all of them.
    Lift lift;
    Rank rank;
  };
  struct Fixed {
    Out out;
    Rank rank;
  };
  /// One named component of an argument, at that argument's rank.
  struct Component {
    std::uint8_t arg;
    std::string_view component;
  };
  /// A sequence with one more item.
  struct Grown {
    std::uint8_t seq;
    std::uint8_t item;
  };
  /// The display of an argument: one text, or a List of them.
  struct Text {
    std::uint8_t arg;
  };
  struct Str {};
  struct StrList {};
  struct Refusal {};
  /// A figure element, whose protocol the kind pass reads from the view table.
  struct View {};
  /// The value decides.
  struct Open {};
};

/// The rule that gives the kind of a builtin's result.
struct Res : ResCases,
             base::Sum<ResCases::Same, ResCases::Met, ResCases::Fixed, ResCases::Component,
                       ResCases::Grown, ResCases::Text, ResCases::Str, ResCases::StrList,
                       ResCases::Refusal, ResCases::View, ResCases::Open> {
  using Sum::Sum;

  /// The result's kind, unknown when the arguments do not suit the rule. None leaves the answer
  /// to the caller: for `View`, `Out::Space` and `Out::Shape`.
  std::optional<graph::kind::Kind> apply(std::span<const graph::kind::Kind> arguments) const;
  /// The rule as documentation words it.
  std::string words() const;
};

struct FnSig {
  using Row = base::FixedList<Slot, 4>;
  static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

  builtins::BuiltinId id;
  std::string_view name;
  base::FixedList<Row, 3> rows;  ///< The parameter lists it accepts, shortest first.
  Res res;
  std::size_t max = 0;   ///< When not 0, the last row's last slot repeats up to this count.
  bool numeric = false;  ///< A compiled kernel computes it.
  std::string_view doc = {};

  /// Whether a call may have `count` arguments.
  bool accepts(std::size_t count) const;
  /// The parameter that takes the argument at `position` of an accepted call of `count`.
  const Slot& slot(std::size_t count, std::size_t position) const;
  /// "fmt(value, digits, notation)", "vec(x, …)".
  std::string head() const;
  /// "1 or 2 or 3", "1 to 8", "1 and up".
  std::string arities() const;
};

/// Every builtin function, in the order in which listings print them, which is that of the ids.
std::span<const FnSig> fn_sigs();

inline const FnSig& fn_sig(builtins::BuiltinId id) {
  return fn_sigs()[static_cast<std::size_t>(id)];
}

/// The builtin function of this name, or null.
const FnSig* fn_sig(std::string_view name);

/// The fiber that an argument contributes: its own, or the meet of a List of single values.
std::optional<value::Elem> fiber_of(const graph::kind::Kind& kind);

}  // namespace sorvel::kernel::table
