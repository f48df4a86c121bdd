// What the display keeps between scenes: the nodes that a scene read, and the state of each view.
#pragma once

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vistrel-paint/build/host.h"
#include "vistrel/session/vocabulary.h"

namespace vistrel::session::model {

/// In the order in which they were first read.
struct Wants {
  std::vector<NodeId> list;
  std::unordered_set<NodeId> set;

  void add(NodeId node) {
    if (set.insert(node).second) list.push_back(node);
  }
  void clear() {
    list.clear();
    set.clear();
  }
};

/// One view, by its node.
struct ViewState {
  std::vector<NodeId> setting_nodes;
  std::vector<NodeId> element_nodes;
  std::optional<Instant> held_since;   ///< Absent while its values are current.
  std::optional<Instant> released_at;  ///< When they last became current again.
  std::unordered_map<NodeId, Value> shown_values;
  /// What it is drawn from while a write has its elements recomputed.
  std::optional<vistrel_paint::build::Hold> hold;
  bool disclosed = false;  ///< It shows itself as running.
};

}  // namespace vistrel::session::model
