// Kernel kinds: the kinds of the document, reduced to what registers and planes can carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/id.h"
#include "base/result.h"
#include "base/scope.h"
#include "sorvel/graph/kind/analyze.h"
#include "sorvel/kernel/cone.h"

namespace sorvel::kernel::kinds {

/// An element of one table, which holds each once: equal indices are equal fibers.
using ElemId = base::Id<struct ElemTag>;

/// Every table starts with these two.
inline constexpr ElemId real_elem{0};
inline constexpr ElemId int_elem{1};

/// The kernel kind of a node.
struct KernelKind {
  enum Form : std::uint8_t {
    Truth,    ///< A Bool, or a field of them.
    Refused,  ///< A stated refusal, which has no value.
    None,     ///< `none`.
    Fiber,    ///< A value of any other fiber, or a field of them.
  };

  Form form;
  ElemId element = {};   ///< Of a `Fiber` only.
  std::size_t rank = 0;  ///< 0 for all but a field.

  static constexpr KernelKind truth(std::size_t rank = 0) { return {Truth, {}, rank}; }
  static constexpr KernelKind fiber(ElemId element, std::size_t rank = 0) {
    return {Fiber, element, rank};
  }

  constexpr bool is(Form other) const { return form == other; }
  /// A truth or a fiber: it has an element, and planes.
  constexpr bool has_value() const { return is(Truth) || is(Fiber); }
  constexpr bool is_field() const { return rank > 0; }
  constexpr bool is_single() const { return has_value() && rank == 0; }
  /// These three hold at any rank.
  constexpr bool is_real() const { return is(Fiber) && element == real_elem; }
  constexpr bool is_int() const { return is(Fiber) && element == int_elem; }
  constexpr bool is_number() const { return is_real() || is_int(); }

  friend constexpr bool operator==(KernelKind, KernelKind) = default;
};

struct Carrier {
  std::size_t planes;  ///< For each site.
  std::size_t rank;
};

/// The kernel kinds of one unit. A node under binders has one for each choice of the binders that
/// it reads, so whoever walks into a body must `enter` its binder first.
class Kinds {
 public:
  explicit Kinds(const Graph& graph);

  const Graph& graph() const { return *graph_; }

  // What the kind pass found.

  /// Under the present frame. None for a node that the pass did not kind, such as a List or a
  /// range that is read as written.
  std::optional<KernelKind> get(NodeId node) const;
  /// Of a node that the pass kinded.
  KernelKind of(NodeId node) const;

  /// Of a truth or a fiber. The reference lasts as long as the table.
  const value::Elem& elem(KernelKind kind) const;
  /// The same for a fiber, and null for any other kind.
  const value::Elem* fiber(KernelKind kind) const;
  /// Of a fiber.
  std::optional<Carrier> num(KernelKind kind) const;
  /// Of a fiber or a truth.
  std::optional<Carrier> carrier(KernelKind kind) const;
  /// Of a box value, the number of its axes.
  std::optional<std::size_t> space_rank(KernelKind kind) const;

  /// As a sentence names the kind after "a": "number", "rank-2 field of Color values".
  std::string word(KernelKind kind) const;
  /// As a sentence names what a port holds: "`Real`", "a rank-2 field of `Color`".
  std::string fiber_word(KernelKind kind) const;

  // The binder frame.

  /// `binder`, a fold or a comprehension, binds `slot` until the answer goes out of scope.
  [[nodiscard]] auto enter(graph::SlotNumber slot, NodeId binder) {
    frame_.push_back({slot, binder});
    return base::ScopeExit([this] { frame_.pop_back(); });
  }
  /// The innermost binder of `slot`.
  std::optional<NodeId> under(graph::SlotNumber slot) const;

  // Filling the table.

  /// Document kinds that are consulted before the graph's own.
  void take(graph::kind::Tables prepared);
  /// Kinds a cut, by its document kind where that projects and otherwise by the value held.
  void seed(NodeId node, const value::Elem& fiber, std::size_t rank);
  KernelKind record(NodeId node, KernelKind kind);

  /// Under the present frame; null when it is unknown.
  const graph::kind::Kind* document_kind(NodeId node) const;
  /// A List of single values becomes a field of rank 1, and a `|None` is dropped.
  std::optional<KernelKind> project(const graph::kind::Kind& kind);
  /// The projection of a node's document kind, or the slice refusal. It records nothing.
  Result<KernelKind> read(NodeId node);
  ElemId intern(const value::Elem& elem);
  /// A truth for Bool, and a fiber for any other element.
  KernelKind kind_of(const value::Elem& elem, std::size_t rank = 0);

  /// The divisions that are only ever held to a stated Real, which divide in Real.
  NodeSet stated_ratios;
  /// The divisions by a positive literal that are only ever floored, which divide in Int.
  NodeSet index_quotients;
  /// The selections by a field of truth that only reductions read, which fold them in place.
  NodeSet reduced_selections;
  /// The nodes whose values the kernel hands back or decides on.
  NodeSet answers;
  /// The rank of the port that each written answer is written to, as its initial value has it.
  std::unordered_map<NodeId, std::size_t> written_ranks;
  std::optional<std::size_t> written_rank(NodeId node) const;

 private:
  graph::kind::Framed::Key key(NodeId node) const;

  const Graph* graph_;
  /// Only the nodes of the unit, which may be a few of a large graph.
  std::unordered_map<NodeId, KernelKind> closed_;
  std::unordered_map<graph::kind::Framed::Key, KernelKind, graph::kind::Framed::KeyHash,
                     graph::kind::Framed::KeyEqual>
      open_;
  std::deque<value::Elem> elems_;
  std::vector<graph::kind::Frame> frame_;
  graph::kind::Tables prepared_;
};

/// Refuses `what`, a noun phrase that quotes any name of the language it holds, as numeric and yet
/// beyond what a kernel carries.
base::Failure outside_slice(std::string_view what);

/// What a sentence calls an operation that no kernel computes; none for any other.
std::optional<std::string_view> outside_subset(const Op& op);

}  // namespace sorvel::kernel::kinds
