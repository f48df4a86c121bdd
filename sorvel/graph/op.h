// The operations that the nodes of a document graph perform, and the walk over their operands.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.h"
#include "base/small_vector.h"
#include "base/sum.h"
#include "sorvel/graph/builtin_id.h"
#include "sorvel/graph/ids.h"
#include "sorvel/syntax/ast.h"
#include "sorvel/syntax/component_key.h"

namespace sorvel::graph {

using ast::BinOp;

/// Which of a frame's values an `Op::Slot` reads.
enum class SlotRole : std::uint8_t {
  Accumulator,  ///< A fold's running value.
  Element,      ///< The current element of a fold's driver.
  Coordinate,   ///< One coordinate of the site that a comprehension walks.
  Binder,       ///< The current element of one of the collections that a comprehension walks.
  Gesture,      ///< What a gesture passes when it fires; read at `gesture_slot`.
};

struct SelOpCases {
  /// An index, a key or any other selecting value.
  struct Index {
    NodeId node;
    bool operator==(const Index&) const = default;
  };
  /// A span of indices; a missing end is the axis's own.
  struct Slice {
    std::optional<NodeId> start;
    std::optional<NodeId> end;
    bool inclusive;
    bool operator==(const Slice&) const = default;
  };
};

/// One selector of a subscript.
struct SelOp : SelOpCases, base::Sum<SelOpCases::Index, SelOpCases::Slice> {
  using Sum::Sum;
};

/// One overwritten site of an `Op::SiteBut`.
struct SiteWrite {
  std::vector<NodeId> keys;
  NodeId value;
  bool operator==(const SiteWrite&) const = default;
};

/// A node under a name: a configuration entry of a view, or a write to a port.
struct NamedNode {
  std::string name;
  NodeId node;
  bool operator==(const NamedNode&) const = default;
};

/// The body that a comprehension computes over one box of its domain.
struct Clause {
  NodeId box;
  NodeId body;
  bool operator==(const Clause&) const = default;
};

struct CalledCases {
  /// The constructor of the fiber that a document declares under this name: a product, an
  /// affine fiber or a generic.
  struct Constructor {
    std::string fiber;
    bool operator==(const Constructor&) const = default;
  };
  /// A product that no declaration names, written with its components, as `(x: 1, y: 2)`.
  struct Product {
    std::string head;  ///< Its components' names, as "(x, y)".
    bool operator==(const Product&) const = default;
  };
  /// A Map literal whose entries come from walks; each argument is a List of key-value pairs.
  struct BuiltMap {
    bool operator==(const BuiltMap&) const = default;
  };
  /// Some rows of a loaded member; the arguments are the Map, the member's name, and the range's
  /// two ends.
  struct MemberRows {
    bool operator==(const MemberRows&) const = default;
  };
};

/// What an `Op::Call` calls, settled as the document is lowered, so that no later stage reads a
/// name to find it.
struct Called : CalledCases,
                base::Sum<builtins::BuiltinId, CalledCases::Constructor, CalledCases::Product,
                          CalledCases::BuiltMap, CalledCases::MemberRows> {
  using Sum::Sum;
};

/// How listings and messages name it: a builtin's or a fiber's name, a product's head, "{…}" for
/// a built Map and "(rows)" for a read of rows.
std::string_view spelling(const Called& called);

struct OpCases {
  /// An Int literal.
  struct Int {
    std::int64_t value;
    bool operator==(const Int&) const = default;
  };
  /// A Real literal. Equal by its bits: 0.0 and -0.0 are two nodes, and a NaN equals itself.
  struct Real {
    double value;
    bool operator==(const Real& other) const {
      return std::bit_cast<std::uint64_t>(value) == std::bit_cast<std::uint64_t>(other.value);
    }
  };
  /// A Bool literal.
  struct Bool {
    bool value;
    bool operator==(const Bool&) const = default;
  };
  /// The literal `none`.
  struct None {
    bool operator==(const None&) const = default;
  };
  /// A text literal.
  struct Str {
    std::string text;
    bool operator==(const Str&) const = default;
  };
  /// A read of a port. The names of synthetic ports begin with "#".
  struct Port {
    std::string name;
    bool operator==(const Port&) const = default;
  };
  /// A List literal.
  struct List {
    std::vector<NodeId> items;
    bool operator==(const List&) const = default;
  };
  /// A List literal written as a row of a `block`: a List whose views take one cell apiece.
  struct CellList {
    std::vector<NodeId> items;
    bool operator==(const CellList&) const = default;
  };
  /// A Map literal, with one value per key.
  struct Map {
    std::vector<std::string> keys;
    std::vector<NodeId> values;
    bool operator==(const Map&) const = default;
  };
  /// Unary `+`.
  struct Pos {
    NodeId operand;
    bool operator==(const Pos&) const = default;
  };
  /// Unary `-`.
  struct Neg {
    NodeId operand;
    bool operator==(const Neg&) const = default;
  };
  /// `not`.
  struct Not {
    NodeId operand;
    bool operator==(const Not&) const = default;
  };
  /// An arithmetic, comparing or logical operator.
  struct Binary {
    NodeId lhs;
    NodeId rhs;
    BinOp code;
    bool operator==(const Binary&) const = default;
  };
  /// `<>`, over two texts, two Lists or two Maps.
  struct Join {
    NodeId lhs;
    NodeId rhs;
    bool operator==(const Join&) const = default;
  };
  /// `base but over`: `base` with the components that `over` states replaced.
  struct But {
    NodeId base;
    NodeId over;
    bool operator==(const But&) const = default;
  };
  /// The field `base` with the stated sites overwritten.
  struct SiteBut {
    NodeId base;
    std::vector<SiteWrite> pairs;
    bool operator==(const SiteBut&) const = default;
  };
  /// `lo..hi`, or `lo..=hi` when inclusive.
  struct Range {
    NodeId lo;
    NodeId hi;
    bool inclusive;
    bool operator==(const Range&) const = default;
  };
  /// `if cond then … else …`.
  struct Conditional {
    NodeId cond;
    NodeId then_branch;
    NodeId else_branch;
    bool operator==(const Conditional&) const = default;
  };
  /// A call of a builtin function, a figure element, `load`, a declared fiber's constructor, a
  /// product literal or one of the other calls that build a value of their arguments.
  struct Call {
    Called called;
    std::vector<NodeId> args;

    /// The builtin it calls; none for the other callees.
    std::optional<builtins::BuiltinId> builtin() const {
      const auto* id = called.as<builtins::BuiltinId>();
      return id ? std::optional(*id) : std::nullopt;
    }
    bool operator==(const Call&) const = default;
  };
  /// `base[…]`.
  struct Subscript {
    NodeId base;
    std::vector<SelOp> selectors;
    bool operator==(const Subscript&) const = default;
  };
  /// `key of operand`.
  struct Component {
    value::CompKey key;
    NodeId operand;
    bool operator==(const Component&) const = default;
  };
  /// A layout view or a control. A control's `args` alternate write targets and values.
  struct View {
    std::string name;
    std::vector<NodeId> args;
    std::vector<NamedNode> named;  ///< The configuration, in signature order.
    std::vector<NodeId> attached;  ///< The controls attached by `with`.
    bool operator==(const View&) const = default;
  };
  /// An optional argument that a call did not give; its value is the absent one.
  struct LeftOut {
    bool operator==(const LeftOut&) const = default;
  };
  /// A read of one of the values that the binder of `slot` binds.
  struct Slot {
    SlotRole role;
    SlotNumber slot;
    std::size_t position = 0;  ///< Which coordinate or binder; 0 for the other roles.
    bool operator==(const Slot&) const = default;
  };
  /// A `fold`, which keeps every value, or a `reduce`, which keeps the last. At least one of
  /// `driver` and `guard` is present.
  struct Fold {
    std::optional<NodeId> driver;  ///< The collection of `for x in …`.
    std::optional<NodeId> guard;   ///< The condition of `while …`, tested before each step.
    SlotNumber base;               ///< The slot of both the accumulator and the element.
    NodeId seed;
    NodeId body;
    NodeId max_iter;
    bool reduce;
    bool operator==(const Fold&) const = default;
  };
  /// A `for`, which builds a field, or an `each`, which builds a List.
  struct Comprehension {
    /// Per binder: its number of coordinates when it is a site tuple, none when it takes the
    /// walked element whole.
    std::vector<std::optional<std::size_t>> binders;
    std::vector<Clause> clauses;  ///< Empty when there is one body.
    SlotNumber base;
    NodeId domain;
    NodeId body;  ///< With clauses, the body of the first.
    bool each;
    bool operator==(const Comprehension&) const = default;
  };
  /// Stands for the marked argument while a derivative is taken; none survives elaboration.
  struct Mark {
    std::uint64_t serial;
    bool operator==(const Mark&) const = default;
  };
  /// A `state` local. A session keeps one instance per serial and per binding of the `depth`
  /// slots around it.
  struct State {
    std::uint64_t serial;
    SlotNumber depth;
    NodeId initial;
    bool operator==(const State&) const = default;
  };
  /// `operand` held to the fiber that `Graph::stated_at` answers for this node.
  struct Hold {
    NodeId operand;
    FitId fit;
    bool operator==(const Hold&) const = default;
  };
  /// A value of a sum fiber, built as the variant at position `variant`. A generic sum names
  /// itself in `generic`: the payload's fiber chooses the instance, and `roster` is its lowest,
  /// which shares the variants' names and positions with every other.
  struct Variant {
    RosterId roster;
    std::size_t variant;
    NodeId payload;
    std::string generic = {};
    bool operator==(const Variant&) const = default;
  };
  /// The position of the variant that a sum value holds.
  struct SumTag {
    NodeId operand;
    bool operator==(const SumTag&) const = default;
  };
  /// The payload of a sum value, read as the variant at position `variant`.
  struct SumPayload {
    NodeId operand;
    std::size_t variant;
    bool operator==(const SumPayload&) const = default;
  };
  /// `operand` on a branch where it is known not to be `none`.
  struct Present {
    NodeId operand;
    bool operator==(const Present&) const = default;
  };
  /// An expression that did not elaborate; its diagnostic has been reported.
  struct Refused {
    bool operator==(const Refused&) const = default;
  };
};

/// What one node computes. Two equal operations are one node of a graph.
struct Op : OpCases,
            base::Sum<OpCases::Int, OpCases::Real, OpCases::Bool, OpCases::None, OpCases::Str,
                      OpCases::Port, OpCases::List, OpCases::CellList, OpCases::Map, OpCases::Pos,
                      OpCases::Neg, OpCases::Not, OpCases::Binary, OpCases::Join, OpCases::But,
                      OpCases::SiteBut, OpCases::Range, OpCases::Conditional, OpCases::Call,
                      OpCases::Subscript, OpCases::Component, OpCases::View, OpCases::LeftOut,
                      OpCases::Slot, OpCases::Fold, OpCases::Comprehension, OpCases::Mark,
                      OpCases::State, OpCases::Hold, OpCases::Variant, OpCases::SumTag,
                      OpCases::SumPayload, OpCases::Present, OpCases::Refused> {
  using Sum::Sum;
};

using Operands = base::SmallVector<NodeId, 4>;

/// The operands of `op`, repeats kept, in the order of its fields but for these:
/// a fold lists seed, body, max_iter, then driver and guard where present; a comprehension lists
/// domain, body, then the box and the body of each clause.
Operands children(const Op& op);

/// `op` with each operand replaced by what `replace` answers, asked in the order of `children`.
Op map_operands(Op op, base::FunctionRef<NodeId(NodeId)> replace);

/// The items of a `List` or a `CellList`; null for any other operation.
const std::vector<NodeId>* literal_items(const Op& op);

/// For each write in order, its keys and then its value.
std::vector<NodeId> site_but_reads(std::span<const SiteWrite> pairs);

/// Agrees with the equality of operations.
std::size_t hash(const Op& op);

}  // namespace sorvel::graph
