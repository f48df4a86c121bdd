// Kinds: what sort of value a node computes, known without computing it, and how kinds combine.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/id.h"
#include "base/small_vector.h"
#include "base/sum.h"
#include "base/text.h"
#include "sorvel/graph/op.h"
#include "sorvel/value/elem.h"

namespace sorvel::graph::kind {

struct Kind;
struct Entry;
struct MapSpine;

struct Cases {
  /// The analysis cannot tell; the value decides.
  struct Unknown {
    bool operator==(const Unknown&) const = default;
  };
  /// A single value of the fiber at rank 0, else a field of them.
  struct Elem {
    value::Elem elem;
    std::size_t rank = 0;
    bool operator==(const Elem&) const = default;
  };
  struct Str {
    bool operator==(const Str&) const = default;
  };
  /// One kind per item, or one kind that stands for all the items.
  struct List {
    std::shared_ptr<const std::vector<Kind>> items;
    std::size_t depth = 1;  ///< How many Lists and Maps lie one inside another here.
    bool operator==(const List& other) const;
  };
  /// The first `count` entries of a spine, which longer Maps of a chain of joins may share.
  struct Map {
    std::shared_ptr<MapSpine> spine;
    std::size_t count = 0;
    std::size_t depth = 1;
    std::span<const Entry> entries() const;
    bool operator==(const Map& other) const;
  };
  /// "view", "control", "element1d", "element2d" or "element3d"; the text is static.
  struct Protocol {
    std::string_view name;
    bool operator==(const Protocol&) const = default;
  };
  struct Range {
    bool operator==(const Range&) const = default;
  };
  struct LeftOut {
    bool operator==(const LeftOut&) const = default;
  };
  struct None {
    bool operator==(const None&) const = default;
  };
  /// The node has a refusal and no value.
  struct Refused {
    bool operator==(const Refused&) const = default;
  };
};

struct Case
    : Cases,
      base::Sum<Cases::Unknown, Cases::Elem, Cases::Str, Cases::List, Cases::Map, Cases::Protocol,
                Cases::Range, Cases::LeftOut, Cases::None, Cases::Refused> {
  using Sum::Sum;
};

/// Cheap to copy. The default kind is the unknown one.
struct Kind {
  Case which;
  bool optional = false;  ///< The value may also be `none`.

  static Kind of(value::Elem elem, std::size_t rank = 0);
  /// These two answer the unknown kind for one nested too deeply to be walked.
  static Kind list(std::vector<Kind> items);
  static Kind map(std::vector<Entry> entries);

  template <class T>
  const T* as() const {
    return which.as<T>();
  }
  template <class T>
  bool is() const {
    return which.is<T>();
  }
  bool is_unknown() const { return is<Case::Unknown>(); }
  /// The fiber of a single value; null for a field and for every other case.
  const value::Elem* single() const;
  /// The kind of `key of` such a value; unknown when the key reads nothing.
  Kind component(const value::CompKey& key) const;
  /// The kind on a branch where the value is not `none`.
  Kind present() const { return {which, false}; }
  /// As messages write it: "Array<Real, 2>", "List<Str>|None".
  std::string to_string() const;

  bool operator==(const Kind&) const = default;
};

struct Entry {
  std::string key;
  Kind kind;
  bool operator==(const Entry&) const = default;
};

/// The entries of Map kinds that share their beginning. Each link of a chain of joins adds a key or
/// two, and its kind is a longer prefix of the one spine, so that the kinds of a chain take time
/// and room in proportion to its length. A prefix that a kind holds never changes: a spine grows
/// only from its whole length, and only in the pass that made it, so that one that has left its
/// pass is never written again.
struct MapSpine {
  std::vector<Entry> entries;
  /// The place of the first entry under each key; kept only by a spine that may grow.
  std::unordered_map<std::string, std::size_t, base::StringHash, std::equal_to<>> first;
  bool repeats_keys = false;  ///< Whether some key stands under more than one entry.
  std::uint64_t grower = 0;   ///< The pass that may lengthen it; none when 0.
};

/// `earlier <> later`: the later Map's entry of a key wins, and its other keys follow the earlier
/// Map's. `grower` names the pass that asks, which may lengthen its own spines.
Kind join_maps(const Case::Map& earlier, const Case::Map& later, std::uint64_t grower);

/// The first entry under `key`, or null.
const Entry* find_entry(std::span<const Entry> entries, std::string_view key);

/// The first entry under each key, for a walk that looks up every key of another Map.
std::unordered_map<std::string_view, const Entry*> first_entries(std::span<const Entry> entries);

/// The one kind that stands for both, as for the branches of an `if`. `none` and a refusal step
/// aside for the other kind; Maps keep the keys they share.
std::optional<Kind> meet(const Kind& a, const Kind& b);

/// The meet from left to right; none when there are no kinds.
std::optional<Kind> meet_all(std::span<const Kind> kinds);

/// The one kind that stands for every item of two Lists, neither of them empty.
std::optional<Kind> meet_items(std::span<const Kind> a, std::span<const Kind> b);

/// The rank at which two operands combine: a single value suits a field of any rank.
std::optional<std::size_t> common_rank(std::size_t a, std::size_t b);

/// The wider of two fibers along Int, Rational, Real, Complex, through vectors of equal widths.
std::optional<value::Elem> meet_elem(const value::Elem& a, const value::Elem& b);

/// Whether the fiber is Real, Int, Rational or Complex itself.
bool is_number(const value::Elem& elem);

/// Whether the fiber is Real or Int itself.
bool is_real_or_int(const value::Elem& elem);

/// The width of a vector whose element is Real itself.
std::optional<std::size_t> real_vector_width(const value::Elem& elem);

/// n, when the fiber is the box `(start: Site<n>, extent: Extent<n>)`.
std::optional<std::size_t> space_rank(const value::Elem& elem);

/// Kinds by node. A table for a whole graph holds a place for every node; a table for the few nodes
/// of one cone holds only those, so that its cost follows the cone and not the graph.
class KindTable {
 public:
  /// A table that holds only the nodes that are set.
  KindTable() = default;
  /// A table with a place for each of the first `size` nodes.
  explicit KindTable(std::size_t size) : dense_(size) {}

  /// Null when the node has no kind here.
  const Kind* find(NodeId node) const;
  void set(NodeId node, Kind kind);
  /// Forgets the kind of each node for which `drop(node, kind)` holds.
  template <class Drop>
  void erase_if(Drop drop) {
    for (std::size_t index = 0; index < dense_.size(); ++index) {
      std::optional<Kind>& kind = dense_[index];
      if (kind && drop(NodeId(index), *kind)) kind.reset();
    }
    std::erase_if(sparse_, [&](const auto& entry) { return drop(entry.first, entry.second); });
  }
  /// One past the highest id that may have a kind.
  std::size_t size() const;

 private:
  std::vector<std::optional<Kind>> dense_;
  std::unordered_map<NodeId, Kind> sparse_;  ///< The nodes beyond `dense_`.
};

/// A slot, and the fold or comprehension that binds it at present.
struct Frame {
  SlotNumber slot;
  NodeId binder;
};

/// The kinds of nodes under binders. One body may stand under several binders, with a kind each.
struct Framed {
  /// A node, and the binder of each of its open slots that has one. Most nodes stand under one or
  /// two, which lie in the entry itself, so that a lookup that compares keys reads no other memory.
  using Key = std::pair<NodeId, base::SmallVector<NodeId, 2>>;
  /// A key to look up by, whose binders lie elsewhere.
  using KeyView = std::pair<NodeId, std::span<const NodeId>>;
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const Key& key) const noexcept { return (*this)(KeyView(key)); }
    std::size_t operator()(const KeyView& key) const noexcept {
      std::size_t hash = base::hash_combine(0, key.first.index);
      for (NodeId binder : key.second) hash = base::hash_combine(hash, binder.index);
      return hash;
    }
  };
  struct KeyEqual {
    using is_transparent = void;
    bool operator()(const auto& a, const auto& b) const noexcept {
      return a.first == b.first && std::ranges::equal(a.second, b.second);
    }
  };
  using Kinds = std::unordered_map<Key, Kind, KeyHash, KeyEqual>;

  Kinds kinds;

  /// `frames` runs from the outermost binder to the innermost.
  static Key key(NodeId node, std::span<const SlotNumber> open, std::span<const Frame> frames);
  /// Appends to `binders` the binders of a key, as `key` finds them.
  template <class Binders>
  static void find_binders(std::span<const SlotNumber> open, std::span<const Frame> frames,
                           Binders& binders) {
    for (SlotNumber slot : open) {
      auto innermost = std::ranges::find(frames.rbegin(), frames.rend(), slot, &Frame::slot);
      if (innermost != frames.rend()) binders.push_back(innermost->binder);
    }
  }
  /// The kind of `node`, whose open slots are `open`, under `frames`, or null.
  const Kind* kind(NodeId node, std::span<const SlotNumber> open,
                   std::span<const Frame> frames) const;
};

}  // namespace sorvel::graph::kind
