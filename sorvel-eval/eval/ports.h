// The evaluator's ports under small numbers, and the sets of them that results depend on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/id.h"
#include "base/text.h"
#include "sorvel-eval/eval/result.h"
#include "sorvel/graph/stated.h"

namespace sorvel_eval::eval {

using PortId = base::Id<struct PortTag>;

/// An immutable set of ports, whose copies share one body. Most nodes read just what one of their
/// operands reads, and so allocate none.
class ReadSet {
 public:
  ReadSet() = default;
  /// In any order, and with any repeats.
  explicit ReadSet(std::vector<PortId> ports);

  static ReadSet united(std::span<const ReadSet> sets);

  /// Ascending.
  std::span<const PortId> ports() const { return ports_ ? *ports_ : std::span<const PortId>(); }
  bool empty() const { return !ports_; }
  bool contains(PortId port) const;

 private:
  value::Shared<std::vector<PortId>> ports_;
};

struct Port {
  std::string name;
  std::optional<Value> value{};
  std::optional<Halt> error{};   ///< Why seeding left it without a value.
  Generation stamp = 0;          ///< The commit that last changed it; 0 when none has.
  bool written = false;          ///< By a commit, since it was last seeded.
  bool freshly_written = false;  ///< Since the host last took the fresh writes.

  // What the last seeding found in its declaration.
  bool durable = false;
  std::shared_ptr<const sorvel::graph::fit::Stated> stated{};
  std::optional<NodeId> initial{};  ///< Absent when that seeding failed.

  ReadSet alone{};  ///< The set of this one port; empty until some result has read it.
};

/// A reference to a port is good until the next `intern`.
class PortTable {
 public:
  /// The port of that name, which is made without a value if there is none.
  PortId intern(std::string_view name);
  std::optional<PortId> id_of(std::string_view name) const;
  const Port* find(std::string_view name) const;

  /// Looks first at the number `place`, and leaves there the number of the port that it finds.
  /// `layout` is that of the table where `place` was last found; while it stays the same, the
  /// number holds without a look at the name.
  const Port* find(std::string_view name, std::size_t& place, std::uint64_t& layout) const {
    if (layout == layout_ && place < ports_.size()) [[likely]]
      return &ports_[place];
    return find_again(name, place, layout);
  }

  Port& operator[](PortId id) { return ports_[id.index]; }
  const Port& operator[](PortId id) const { return ports_[id.index]; }

  /// Every port, in no particular order.
  std::vector<PortId> ids() const;

  /// Frees the number for another name, so no result may still hold it.
  void release(PortId id);

  /// What a read of the port depends on.
  const ReadSet& read(PortId id);

  bool changed_since(const ReadSet& reads, Generation since) const;
  /// Whether a commit after `since` changed a port whose name has that prefix.
  bool changed_since(std::string_view prefix, Generation since) const;

  /// Ascending.
  std::vector<std::string> names(const ReadSet& reads) const;
  ReadSet read_set(std::span<const std::string> names);

 private:
  /// Unique to the names at their numbers, which a copy shares; it changes with every name that is
  /// added or freed.
  static std::uint64_t fresh_layout();

  const Port* find_again(std::string_view name, std::size_t& place, std::uint64_t& layout) const;

  std::vector<Port> ports_;
  std::unordered_map<std::string, PortId, base::StringHash, std::equal_to<>> ids_;
  std::vector<PortId> released_;
  std::uint64_t layout_ = fresh_layout();
};

}  // namespace sorvel_eval::eval
