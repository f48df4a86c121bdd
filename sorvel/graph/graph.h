// The document graph: every operation of every lowered expression, stored once, with the fibers
// that the documents declare and what elaboration has learnt about each node.
//
// Only elaboration writes a graph. Afterwards it is read-only and may be shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/hash_index.h"
#include "base/result.h"
#include "base/text.h"
#include "sorvel/graph/kind_lattice.h"
#include "sorvel/graph/op.h"
#include "sorvel/graph/records.h"
#include "sorvel/graph/stated.h"
#include "sorvel/value/elem.h"

namespace sorvel::graph {

/// The declared fibers, each table sorted by name.
struct DeclaredFibers {
  using Table = std::map<std::string, value::Elem, std::less<>>;

  Table products;
  Table sums;
  Table affines;
  std::map<std::string, Generic, std::less<>> generics;
};

/// An id that does not come from the graph stops the process. References to operations, open
/// slots and interned records stay valid while the graph grows.
class Graph {
 public:
  // Nodes.

  /// The node that performs `op`, made if there is none. Its operands must be nodes already.
  NodeId intern(Op op);
  std::size_t size() const { return nodes_.size(); }
  /// The operation of `node`; `Op::Refused` once it is marked refused.
  const Op& op(NodeId node) const;
  /// The operation of `node` if it is a `T`, else null.
  template <class T>
  const T* as(NodeId node) const {
    return op(node).template as<T>();
  }
  template <class T>
  bool is(NodeId node) const {
    return as<T>(node) != nullptr;
  }

  /// The slots on whose binding the node's value depends, ascending.
  std::span<const SlotNumber> open_slots(NodeId node) const;
  /// Whether the node has a value per binding of some slot, and not one for the whole document.
  bool is_open(NodeId node) const { return !open_slots(node).empty(); }
  /// The lowest open slot.
  std::optional<SlotNumber> free_slot(NodeId node) const;
  /// The highest open slot.
  std::optional<SlotNumber> deep_slot(NodeId node) const;

  // What messages say of a node. The first record of each sort stays.

  /// Beside the first record, one for each other binding that writes the node: equal formulas
  /// share a node, and a refusal that each meets is told in its own words.
  void note_at(NodeId node, At site);
  /// Whether the node's place in `binding` is recorded.
  bool placed_in(NodeId node, std::string_view binding) const;
  const At* at(NodeId node) const;
  /// Where `binding` writes the node; else where a binding that it reads, at any depth, writes
  /// it, since that is the text through which `binding` reaches the node; else its first record.
  const At* at(NodeId node, std::string_view binding) const;
  /// That `reader`'s formula reads the binding `read` by name.
  void note_read(std::string_view reader, std::string_view read);
  /// Every record of the node, the first one first; none when it has none.
  std::vector<const At*> places(NodeId node) const;
  void name_binder(NodeId node, std::string_view name);
  std::optional<std::string_view> binder(NodeId node) const;

  // Declared fibers. Declaring a name again with equal parts answers the first definition; with
  // other parts it is refused and changes nothing. A lookup of an undeclared name answers null.

  /// Each takes a fiber of its own sort, and declares it under the name in its definition.
  Result<value::Elem> declare_fiber(const value::Elem& product);
  Result<value::Elem> declare_sum(const value::Elem& sum);
  Result<value::Elem> declare_affine(const value::Elem& affine);
  Result<void> declare_generic(Generic generic);
  /// Adds an instance to a declared generic, unless it has one of that width.
  void widen_generic(std::string_view name, std::size_t width, value::Elem elem);

  const DeclaredFibers& declared() const { return declared_; }
  const value::Elem* fiber(std::string_view name) const;
  const value::Elem* sum(std::string_view name) const;
  const value::Elem* affine(std::string_view name) const;
  const Generic* generic(std::string_view name) const;
  const value::Elem* generic_at(std::string_view name, std::size_t width) const;
  /// The instance of a generic sum whose variant at `variant` holds `payload`: the lowest that
  /// holds it as it is, else the lowest into which it widens. Null when none does.
  const value::Elem* sum_instance(std::string_view name, std::size_t variant,
                                  const value::Elem& payload) const;
  /// Whether `name` is a product, an affine fiber or a generic. Sums do not count.
  bool declares(std::string_view name) const;
  /// The component names of a product, or of a generic whose lowest instance is one.
  std::optional<std::vector<std::string>> ctor_fields(std::string_view name) const;

  // Records to which nodes and ports refer by index.

  /// Sums with equal variants share a roster, whatever their names.
  RosterId intern_roster(const value::Elem& sum);
  /// Equal fits share an index, which keeps the `stated` that came with the first.
  FitId intern_fit(fit::Fit fit, StatedId stated);
  StatedId intern_stated(fit::Stated stated);
  /// A sum fiber.
  const value::Elem& roster(RosterId id) const;
  const fit::Fit& fit(FitId id) const;
  const fit::Stated& stated(StatedId id) const;

  /// Records whose statement an `Op::Hold` node checks, unless that is recorded already.
  void note_site(NodeId node, StatedId stated);
  /// Gives `to` the statement recorded for `from`, if there is one and `to` has none.
  void carry_site(NodeId from, NodeId to);
  /// The statement recorded for the hold `node`, else the one that came with `fit`.
  const fit::Stated& stated_at(NodeId node, FitId fit) const;

  // Elaborations. A graph takes one text after another, and a node keeps its id across them.

  /// Forgets all that the last text decided: refusal marks, declared fibers, source sites, binder
  /// names, the statements of holds, and kinds. Nodes and interned records stay.
  void begin_elaboration();
  /// Makes `op` answer `Op::Refused` for `node`, until the next elaboration.
  void mark_refused(NodeId node);
  /// Installs the result of the kind analysis, and so ends an elaboration: call it after the last
  /// `mark_refused` and the last declaration, because it settles `revision`.
  void set_kinds(kind::KindTable kinds, kind::Framed framed);
  /// Rises when an elaboration may have changed the value of a node that kept its id, so that a
  /// memo keyed by node must be dropped.
  std::uint64_t revision() const { return revision_; }

  /// Null for a node whose kind is unknown or differs between frames.
  const kind::Kind* kind(NodeId node) const { return kinds_->find(node); }
  const std::shared_ptr<const kind::KindTable>& kinds() const { return kinds_; }
  const std::shared_ptr<const kind::Framed>& framed() const { return framed_; }

 private:
  using SlotSet = std::vector<SlotNumber>;

  struct Node {
    Op op;
    bool refused = false;
    std::optional<At> site;
  };

  /// The nodes in blocks, each allocated once and never moved, so that an operation stays in
  /// place while more nodes are added.
  class NodeBlocks {
   public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Node& operator[](std::size_t index) { return blocks_[index / block_size][index % block_size]; }
    const Node& operator[](std::size_t index) const {
      return blocks_[index / block_size][index % block_size];
    }
    void push_back(Node node);

   private:
    static constexpr std::size_t block_size = 256;

    std::vector<std::vector<Node>> blocks_;
    std::size_t size_ = 0;
  };

  struct FitRecord {
    fit::Fit fit;
    StatedId stated;
  };

  /// What an elaboration decided about the values of nodes, beyond their operations.
  struct Outcome {
    std::set<NodeId> refused;
    DeclaredFibers declared;
    std::shared_ptr<const kind::KindTable> kinds;
  };

  SlotSet open_of(const Op& op) const;
  /// The record of `note_at` for the node in `binding` beside its first, if there is one.
  const At* other_site(NodeId node, std::string_view binding) const;
  /// The statement recorded for the hold `node`, if there is one.
  std::optional<StatedId> site_of(NodeId node) const;
  std::uint32_t intern_slot_set(SlotSet slots);
  bool differs_from(const Outcome& last) const;

  NodeBlocks nodes_;
  /// Into `slot_sets_`, by node: apart from the nodes, since every walk asks which are open.
  std::vector<std::uint32_t> node_slot_sets_;
  base::HashIndex<NodeId> by_hash_;
  std::deque<SlotSet> slot_sets_ = {SlotSet()};
  std::map<SlotSet, std::uint32_t> slot_set_index_;

  std::deque<value::Elem> rosters_;
  std::deque<FitRecord> fits_;
  std::deque<fit::Stated> stated_;
  base::HashIndex<StatedId> stated_by_hash_;

  DeclaredFibers declared_;
  std::set<NodeId> refused_;
  std::vector<std::optional<StatedId>> stated_sites_;  ///< By node.
  std::unordered_map<NodeId, std::string> binders_;
  /// The records of `note_at` after each node's first, by binding and then by node: a node that
  /// many bindings share, such as a constant, has a record for each, and a binding being lowered
  /// asks of its own records only, which stay few and at hand.
  std::unordered_map<std::string, std::unordered_map<NodeId, At>, base::StringHash, std::equal_to<>>
      other_sites_;
  /// By node, its records in `other_sites_`.
  std::unordered_map<NodeId, std::vector<const At*>> others_of_;
  /// By binding, the bindings that its formula reads by name, in the order first read.
  std::unordered_map<std::string, std::vector<std::string>, base::StringHash, std::equal_to<>>
      reads_;
  std::shared_ptr<const kind::KindTable> kinds_ = std::make_shared<kind::KindTable>();
  std::shared_ptr<const kind::Framed> framed_ = std::make_shared<kind::Framed>();

  std::optional<Outcome> last_;  ///< Between the beginning and the end of a later elaboration.
  std::uint64_t revision_ = 0;
};

}  // namespace sorvel::graph
