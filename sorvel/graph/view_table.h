// The signatures of the builtin views, figure elements and controls, and of the builtin functions
// whose parameters follow protocols or take keywords; and the matching of calls against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/sum.h"

namespace sorvel::builtins {

enum class BuiltinKind : std::uint8_t {
  Element,      ///< Something that a canvas of a plane or of space draws.
  BandElement,  ///< Something that a band draws, along its one axis.
  View,         ///< A canvas, the layout block or the text readout.
  Control,
  Fn,
};

constexpr bool is_element(BuiltinKind kind) {
  return kind == BuiltinKind::Element || kind == BuiltinKind::BandElement;
}

/// A sort of gesture, which at most one control of a view may claim.
enum class GestureClass : std::uint8_t { Tap, Drag, Hover, Wheel, Keys };

struct FillCases {
  /// The parameter stays left out.
  struct Absent {};
  /// `none`, which such a parameter alone may also be given.
  struct None {};
  struct Required {};
  struct Real {
    double value;
  };
  struct Int {
    std::int64_t value;
  };
  struct Str {
    std::string_view text;
  };
  struct Bool {
    bool value;
  };
  /// An expression lowered where the call stands, which may read the parameters before it.
  struct Expr {
    std::string_view source;
  };
};

/// What a parameter receives when the call does not give it.
struct Fill : FillCases,
              base::Sum<FillCases::Absent, FillCases::None, FillCases::Required, FillCases::Real,
                        FillCases::Int, FillCases::Str, FillCases::Bool, FillCases::Expr> {
  using Sum::Sum;
};

/// The protocol that an argument must follow.
struct Proto {
  enum Code : std::uint8_t {
    Num,               ///< A `number`, or a field of them.
    OptNum,            ///< Likewise, or `none`.
    Scalar,            ///< One number.
    Series,            ///< A run of Reals.
    Interval,          ///< Two ends.
    IntervalOrPoints,  ///< One interval, or a run of pairs.
    Frame,
    Shape,
    Color,
    Str,
    StrOrList,
    StrList,
    List,
    ListOf,     ///< A List of values of the protocol `item`.
    Choice,     ///< One of the parameter's `choices`.
    KeyName,    ///< The name of a key on the keyboard.
    Points,     ///< A run of vectors of two or three Reals.
    Samples,    ///< `Points`, or a run of Reals.
    Indices,    ///< Vertex positions, `arity` to a primitive.
    ArrayOf,    ///< A run of any fiber.
    Array,      ///< A field of any fiber and rank.
    RotVector,  ///< An angle, or a rotation vector.
    Camera,
    Any,
  };
  enum class Number : std::uint8_t { Real, Int, Complex };

  Code code;
  Number number = Number::Real;
  std::uint8_t arity = 0;
  std::string_view item = {};

  std::string_view name() const;
  /// Whether the argument's fiber decides the dimension of a figure element.
  bool places_points() const { return code == Points || code == Samples; }
};

struct Param {
  std::string_view name;
  Proto proto;
  Fill fill;
  std::string_view doc;
  std::span<const std::string_view> choices = {};  ///< The words it accepts, if it limits them.
  bool payload = false;                            ///< The braces after the call fill it.

  /// The protocol as messages write it; for a choice, its words.
  std::string proto_text() const;
};

/// One row. Rows of one name stand together, and differ in their positional parameters.
struct BuiltinSig {
  std::string_view name;
  BuiltinKind kind;
  std::span<const Param> params;  ///< Positional; only the last may be the payload.
  std::span<const Param> config;  ///< By keyword.
  std::string_view doc;
  std::span<const GestureClass> claims = {};

  bool takes_payload() const { return !params.empty() && params.back().payload; }
  /// The parameters written in the parentheses.
  std::span<const Param> leading() const { return params.first(params.size() - takes_payload()); }
};

/// The words of the API description: "element", "drag", "required" and so on.
std::string_view word(BuiltinKind kind);
std::string_view word(GestureClass gesture);
std::string_view word(const Fill& fill);

/// Every row, in table order.
std::span<const BuiltinSig> view_sigs();

/// The rows of this name, in table order; empty when there is none.
std::span<const BuiltinSig> view_sigs(std::string_view name);

/// The first row of this name, or null.
const BuiltinSig* view_sig(std::string_view name);

/// The first row of this name that fits the call, else its last, else null.
const BuiltinSig* view_sig_at(std::string_view name, std::size_t positional, bool payload);

/// Where one positional parameter gets its value.
struct Bound {
  enum Source : std::uint8_t {
    Arg,      ///< The positional argument at `index`.
    Payload,  ///< The call's payload.
    Default,  ///< The parameter's fill.
    Absent,   ///< Nowhere: it stays left out.
  };

  const Param* param;
  Source source;
  std::size_t index = 0;
};

/// Binds each positional parameter of `row`, in order, for a call of that many arguments.
Result<std::vector<Bound>> resolve_cons(const BuiltinSig& row, std::size_t positional,
                                        bool payload);

/// A keyword parameter, and the position of the first written key that names it.
struct BoundKey {
  std::string_view name;
  std::optional<std::size_t> key;
};

/// Binds each keyword parameter of `row`, in order. The refusal of an unknown key says where that
/// key does belong.
Result<std::vector<BoundKey>> resolve_config(const BuiltinSig& row,
                                             std::span<const std::string> keys);

/// The refusal of a control that is written without its writes.
std::string control_binder(std::string_view name);

/// "`a`, `b` and `c`".
std::string backticked(std::span<const std::string_view> names);

/// As `backticked`, but naming no more than three.
std::string listed(std::span<const std::string_view> names);

}  // namespace sorvel::builtins
