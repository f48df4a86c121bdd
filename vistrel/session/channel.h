// The colours of a figure element as a kernel that the display runs on the GPU, and the custody of
// the channels that the evaluator then leaves to the display.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sorvel/kernel/compile.h"
#include "sorvel/kernel/cuts.h"
#include "sorvel/kernel/wgsl/emit.h"
#include "vistrel-paint/mesh.h"
#include "vistrel/session/model.h"

namespace vistrel::session::channel {

/// The channel nodes whose colours the display computes, which the evaluator then leaves alone.
/// Any thread may ask.
class DeviceCustody final : public eval::Custody {
 public:
  bool owns(NodeId node) const override;
  void clear();
  void grant(NodeId node);
  void revoke(NodeId node);
  std::set<NodeId> nodes() const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_set<NodeId> nodes_;
};

/// A channel node's kernel, once it has compiled.
struct ChannelKernel {
  std::vector<sorvel::kernel::lower::Cut> cuts;
  std::shared_ptr<const sorvel::kernel::wgsl::Module> module;
  std::shared_ptr<vistrel_paint::mesh::ChannelFailure> failure;
};

/// What the session holds of a cut's value, without computing it. `materialize` asks for it.
class FromSession final : public sorvel::kernel::Held {
 public:
  FromSession(const Graph& graph, Evaluator& evaluator, model::Wants& wants)
      : graph_(graph), evaluator_(evaluator), wants_(wants) {}

  std::optional<Shape> in_hand(NodeId node) override;
  std::optional<Shape> materialize(NodeId node) override;

 private:
  const Graph& graph_;
  Evaluator& evaluator_;
  model::Wants& wants_;
};

/// Who reads each node of the document, as far as its symbols and updates reach: nodes of earlier
/// texts stay in the graph, but read nothing now.
struct Readers {
  /// By node index, how many nodes read it as an operand. Empty until it is classified.
  std::vector<std::uint32_t> counts;
  /// The `points` calls that read it as their colour channel, in the order they are found.
  std::map<NodeId, std::vector<NodeId>> deferred;
};

using vistrel_paint::mesh::Inputs;

}  // namespace vistrel::session::channel
