// All that the scene builder knows of a document. A view is known to its host by a key: its node.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "sorvel-eval/eval/result.h"
#include "sorvel/value/view.h"
#include "vistrel-paint/mesh.h"

namespace sorvel::graph {
class Graph;
}
namespace sorvel_eval::eval {
class Evaluator;
}

namespace vistrel_paint::build {

using sorvel_eval::eval::EvalResult;

/// What a canvas last showed, to be drawn as a whole while some of its elements are recomputed.
struct Hold {
  std::map<NodeId, Value> values;        ///< Of its frames, or its camera.
  std::map<NodeId, EvalResult> results;  ///< Of its elements.
  std::set<NodeId> nodes;                ///< The elements that it covers, with a result or without.
};

/// The result to show for a node.
struct Answer {
  std::optional<EvalResult> result{};  ///< Nothing while it is pending.
  bool held = false;                   ///< It is an older result, or part of a layout that is.
};

/// Any call may change the host's tables: the builder keeps no reference into them.
class Host {
 public:
  virtual ~Host() = default;

  /// Evaluates the node now. For settings that must be current.
  virtual EvalResult resolve(NodeId node) = 0;

  /// Need not evaluate. `cell` says that the node is a cell of a block.
  virtual Answer resolve_held(NodeId node, bool cell) = 0;

  /// Nothing when the canvas may be built from current values.
  virtual std::optional<Hold> view_hold(NodeId key, std::span<const NodeId> elements) = 0;

  /// Tells the host what the view read, and asks whether it should show itself as running.
  virtual bool disclose(NodeId key, std::vector<NodeId> settings, std::vector<NodeId> elements,
                        bool held, bool pending) = 0;

  /// Tells the host which value the view now shows for a setting, for its next `Hold`.
  virtual void shown(NodeId key, NodeId node, std::optional<Value> value) = 0;

  /// Says whether the view being built is itself a held value; answers the previous setting.
  virtual bool holding_layout(bool holding) = 0;

  /// The kernel that computes the colours of the element at `node`, or null. Scenes compare
  /// channels by identity, so give the same one for as long as its inputs stand.
  virtual mesh::ChannelRef channel(NodeId node, const value::Child& child) = 0;
};

/// The host that evaluates everything at once, under the step ceiling, and keeps nothing.
class Sync final : public Host {
 public:
  Sync(const sorvel::graph::Graph& graph, sorvel_eval::eval::Evaluator& evaluator)
      : graph_(graph), evaluator_(evaluator) {}

  EvalResult resolve(NodeId node) override;
  Answer resolve_held(NodeId node, bool) override { return {resolve(node)}; }
  std::optional<Hold> view_hold(NodeId, std::span<const NodeId>) override { return std::nullopt; }
  bool disclose(NodeId, std::vector<NodeId>, std::vector<NodeId>, bool, bool pending) override {
    return pending;
  }
  void shown(NodeId, NodeId, std::optional<Value>) override {}
  bool holding_layout(bool) override { return false; }
  mesh::ChannelRef channel(NodeId, const value::Child&) override { return nullptr; }

 private:
  const sorvel::graph::Graph& graph_;
  sorvel_eval::eval::Evaluator& evaluator_;
};

}  // namespace vistrel_paint::build
