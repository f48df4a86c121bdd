// The values of the nodes that are lowered already, each readable while the frame in which it was
// bound is open, and whether a node that may be `none` holds a value.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>

#include "sorvel/kernel/cone.h"
#include "sorvel/kernel/lower/emitter.h"

namespace sorvel::kernel::lower {

class Bindings {
 public:
  explicit Bindings(const Emitter& emitter) : emitter_(emitter) {}

  /// Replaces any earlier value. It can be read for as long as the innermost frame is open.
  void bind(NodeId node, Val value);
  void forget(NodeId node);

  /// The depth of the frame in which `node` was bound; none once that frame has closed.
  std::optional<std::size_t> depth_of(NodeId node) const;
  Val value_of(NodeId node) const;
  val::Field field_of(NodeId node) const;

  /// Whether a node that may be `none` holds a value; none for any other node.
  std::optional<Ex> presence(NodeId node) const;
  void set_presence(NodeId node, Ex present) { presence_[node] = present; }

 private:
  struct Bound {
    Val value;
    FrameId frame;
  };

  const Emitter& emitter_;
  std::unordered_map<NodeId, Bound> vals_;
  std::unordered_map<NodeId, Ex> presence_;
};

}  // namespace sorvel::kernel::lower
