// Divides a cone between a kernel and its host: which values the host supplies, as cuts, and which
// the kernel computes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "sorvel/graph/cone.h"
#include "sorvel/kernel/cone.h"
#include "sorvel/kernel/cut.h"

namespace sorvel::kernel {

using lower::cut_name;

/// The values that a host can supply. It answers only for an Int, a Real, a Bool or a field, and
/// for a List only as the field that `array` makes of it, where the node's kind is a List too.
class Held {
 public:
  struct Shape {
    value::Elem fiber;
    std::size_t rank = 0;
  };

  virtual ~Held() = default;

  /// Of a value that the host has already; it computes nothing.
  virtual std::optional<Shape> in_hand(NodeId node) = 0;
  /// Of a value that the host has, or can compute now.
  virtual std::optional<Shape> materialize(NodeId node) = 0;
};

/// The cuts of the cone of `root`, ascending by node. A value in hand is cut as near the root as
/// it can be, and the host materializes what no kernel computes. Neither the root nor a node under
/// a binder is cut. Where that leaves something uncomputable there are no cuts, and classifying
/// the cone then says why.
std::vector<lower::Cut> cut_cone(const Graph& graph, NodeId root, Held& host);

/// The fields in the cone of a step's `roots` whose values are the same at every step, which a host
/// can compute once: closed, reading no port at any depth but those of `fixed`, which no step
/// writes, and more than a literal, a range or a box. Each is the first such node on its way from a
/// root, and none is a root. Ascending. A control or a run's setting may still change a port of
/// `fixed` between steps, after which the host computes the field again.
std::vector<NodeId> steady_fields(const Graph& graph, std::span<const NodeId> roots,
                                  const graph::PortNames& fixed);

/// The operands of a figure element whose colour a kernel may compute on the device.
struct ChannelCall {
  NodeId channel;
  NodeId positions;
  bool is_points;  ///< Otherwise it is `faces` or `edges`.
};

std::optional<ChannelCall> channel_call(const Op& op);

/// Whether `op` is a `points` that reads `node` as its colour and as nothing else.
bool defers_channel(const Op& op, NodeId node);

}  // namespace sorvel::kernel
