// Stated fibers: what a written type means, and holding a value to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/sum.h"
#include "sorvel/value/elem.h"

namespace sorvel::value {
class ArrayData;
class Value;
}  // namespace sorvel::value

namespace sorvel::graph::fit {

/// What the text of an argument shows of its value, before anything is evaluated.
struct ArgShape {
  enum Code : std::uint8_t {
    Int,
    Real,
    Bool,
    Str,
    None,
    List,      ///< A List literal of `items` items.
    Compound,  ///< A call that builds a value of a compound fiber.
    Unread,    ///< Anything else: only its value can tell.
  };

  Code code;
  std::size_t items = 0;
};

/// "an Int", "a List of 3" and the like.
std::string arg_shape_desc(ArgShape shape);

/// "an Int", "a `Real` at rank 2" and the like.
std::string value_desc(const value::Value& value);

/// "an Int", "a `Real` at rank 2": a value of the fiber `elem` at `rank`, as the other words it.
std::string value_desc(const value::Elem& elem, std::size_t rank);

/// Why a value worded `got`, which is no number and no field, fits no stated fiber.
std::string states_no_fiber(std::string_view got);

struct Proto;

struct ProtoCases {
  /// `_`.
  struct Any {};
  /// A builtin family with every width written `_`, such as `Mat<_, _>`.
  struct Family {
    std::string name;
  };
  struct Fiber {
    value::Elem fiber;
  };
  /// A declared generic named without a width.
  struct Generic {
    std::vector<value::Elem> instances;  ///< By ascending width.
  };
  struct Str {};
  /// Both parts are null for `Map<_, _>`.
  struct Map {
    std::shared_ptr<const Proto> key;
    std::shared_ptr<const Proto> value;
  };
  struct Array {
    value::Elem fiber;
    std::size_t rank;
  };
  /// `item` is null for `List<_>`.
  struct List {
    std::shared_ptr<const Proto> item;
  };
  /// `Shape`, `Frame`, `Color`, `Scalar`, `Interval` or `IndexSpace`.
  struct Protocol {
    std::string name;
  };
  /// `view`, `control`, `element1d`, `element2d` or `element3d`.
  struct ViewProtocol {
    std::string name;
  };
};

struct StatedFiber {
  value::Elem fiber;
  std::optional<std::size_t> rank;  ///< Only an `Array` states one.
};

/// A written type, resolved.
struct Proto : ProtoCases,
               base::Sum<ProtoCases::Any, ProtoCases::Family, ProtoCases::Fiber,
                         ProtoCases::Generic, ProtoCases::Str, ProtoCases::Map, ProtoCases::Array,
                         ProtoCases::List, ProtoCases::Protocol, ProtoCases::ViewProtocol> {
  using Sum::Sum;

  /// The fiber to which values are held; for a generic, its lowest instance. None when the
  /// prototype states no fiber, and then nothing is held to it.
  std::optional<StatedFiber> stated_fiber() const;
  /// Whether no argument of this shape can fit.
  bool refuses(ArgShape shape) const;
};

/// A container that a statement enters to hold what it holds, as `Map<Str, …>` and `List<…>` do.
enum class Container : std::uint8_t { Map, List };

/// What a statement asks of a value.
struct Fit {
  std::optional<std::size_t> rank;
  value::Elem fiber;
  std::vector<value::Elem> one_of;  ///< Every instance, when a generic is named without a width.
  bool protocol = false;            ///< Values that are no fields pass unchanged.
  bool optional = false;            ///< `none` is admitted.
  /// The containers that the value nests, outermost first, when the fit is of what the innermost
  /// holds: `[Map, List]` for `Map<Str, List<Real>>`. Empty when the value is held whole.
  std::vector<Container> within;

  /// Whether the fit is of what containers hold, rather than of the value itself.
  bool of_contents() const { return !within.empty(); }
  /// Whether a field of `field_rank` that stands where `depth` containers are entered is the List
  /// of its sites, held to the fiber all at once: so it is for the innermost List, where what it
  /// holds states no rank.
  bool takes_sites(std::size_t depth, std::size_t field_rank) const {
    return field_rank == 1 && !rank && depth + 1 == within.size() &&
           within[depth] == Container::List;
  }

  /// `value` laid out as the fit states, or why it cannot be; `text` is the written type.
  Result<value::Value> fitted(const value::Value& value, std::string_view text) const;
  /// The fiber to which a value of the fiber `got` at `rank` is held, or why it cannot be.
  Result<value::Elem> held_fiber(const value::Elem& got, std::size_t rank,
                                 std::string_view text) const;
  /// Whether every value of the fiber `got` at `rank` is held as it is: so the value that a step
  /// writes to a stated state of the fiber that it held is the one that the next step reads.
  bool holds_unchanged(const value::Elem& got, std::size_t rank) const;

  bool operator==(const Fit&) const = default;
};

/// A fit with the words that its refusals need.
struct Stated {
  Fit fit;
  std::string text;     ///< The type as written, with its "|None".
  std::string subject;  ///< Names the holder, as in "`x`".
  std::string place;    ///< Where the type is written, as in "line 3".
  /// The type as written at each depth inside the containers of `fit.within`, outermost first:
  /// `Map<Str, Real>`, then `Real`, for `Map<Str, Map<Str, Real>>`.
  std::vector<std::string> inner;

  /// `value` converted to the stated fiber, or the whole refusal. A value of that very fiber is
  /// shared, not copied.
  Result<value::Value> hold(const value::Value& value) const;
  /// The sentence that refuses a value worded as `got`. An empty `detail` is left out.
  std::string refusal(std::string_view got, std::string_view detail = {}) const;

  bool operator==(const Stated&) const = default;
};

/// Whether values of the fiber `got` can be laid out as `stated`: components and variants agree
/// by name and order, and leaves as `leaves_fit` says.
Result<void> fits_layout(const value::Elem& stated, const value::Elem& got);

/// Whether the fibers have as many leaves, each convertible: a Real takes an Int, a Bool anything.
Result<void> leaves_fit(const value::Elem& stated, const value::Elem& got);

/// The same sites under the fiber `stated`, which must have as many leaves as `array` has planes.
Result<value::ArrayData> refibered(const value::ArrayData& array, const value::Elem& stated);

}  // namespace sorvel::graph::fit
