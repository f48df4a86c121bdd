// The session as the scene builder's host: it answers with what is computed, keeps older results
// in view while newer ones are on their way, times when a view shows itself as running, and hands
// the colours of a figure element to the device where it can.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sorvel/value/cmap.h"
#include "vistrel-paint/build/host.h"
#include "vistrel-paint/scene.h"
#include "vistrel/session/channel.h"
#include "vistrel/session/context.h"
#include "vistrel/session/model.h"
#include "vistrel/session/plans.h"

namespace vistrel::session {

class Display final : private vistrel_paint::build::Host {
 public:
  Display(Context& context, const Plans& plans) : context_(context), plans_(plans) {}

  /// The figure of `main`, with older results where newer ones are on their way.
  vistrel_paint::scene::SceneNode scene(NodeId main);

  /// Forgets what the last scene read, before the next is built.
  void begin_scene();

  /// The document's theme, and the background that `main` states.
  std::optional<Value> theme();
  std::optional<sorvel::cmap::Rgb> ground();

  /// When a view next starts or stops showing itself as running.
  std::optional<Instant> next_disclosure_due() const;

  /// What the last scene read, in the order in which it was read: first the nodes that it read
  /// outside blocks.
  std::vector<NodeId> wanted() const;

  /// The nodes that the last scene showed as pending.
  const std::set<NodeId>& awaited() const { return awaited_; }

  // What the pump tells it.

  /// A graph that changed invalidates every result that was shown.
  void forget_results();

  /// Keeps only the results and views of the live nodes.
  template <class Live>
  void keep_only(Live is_live) {
    std::erase_if(results_, [&](const auto& entry) { return !is_live(entry.first); });
    std::erase_if(views_, [&](const auto& entry) { return !is_live(entry.first); });
  }

  /// A view whose settings read one of the ports holds what it showed while its elements are
  /// computed again.
  void hold_written(const PortNames& written);

  /// A walk ended that nothing cancelled: every view is current.
  void release_holds();

  /// The result that a walk brought back for the node.
  void land(NodeId node, EvalResult result) { results_.insert_or_assign(node, std::move(result)); }

  std::size_t results() const { return results_.size(); }

  // The channels.

  /// Forgets the channels of the last load.
  void reset_channels();

  /// A walk is sent: the nodes that the display took over have been forgotten before it.
  void begin_walk() { taken_nodes_.clear(); }

  /// A node whose memo the display forgot, which a walk already under way may not bring back.
  bool taken(NodeId node) const { return taken_nodes_.contains(node); }

  std::span<const std::string> channel_warnings() const { return channel_warnings_; }
  std::set<NodeId> device_nodes() const { return custody_->nodes(); }

 private:
  // The scene builder's host.
  EvalResult resolve(NodeId node) override;
  vistrel_paint::build::Answer resolve_held(NodeId node, bool cell) override;
  std::optional<vistrel_paint::build::Hold> view_hold(NodeId key,
                                                      std::span<const NodeId> elements) override;
  bool disclose(NodeId key, std::vector<NodeId> settings, std::vector<NodeId> elements, bool held,
                bool pending) override;
  void shown(NodeId key, NodeId node, std::optional<Value> value) override;
  bool holding_layout(bool holding) override;
  vistrel_paint::mesh::ChannelRef channel(NodeId node, const sorvel::value::Child& child) override;

  void quiet_unshown();

  /// The channel's kernel, compiled at its first use. None while its colours stay on the
  /// evaluator, and from the frame that reports the device's failure of it on.
  std::shared_ptr<const channel::ChannelKernel> kernel_of(const sorvel::kernel::ChannelCall& call,
                                                          std::span<const NodeId> readers);
  std::shared_ptr<const channel::ChannelKernel> compile_channel(
      const sorvel::kernel::ChannelCall& call, std::span<const NodeId> readers);
  /// None while one of the kernel's inputs has no value.
  std::optional<channel::Inputs> channel_inputs(const channel::ChannelKernel& kernel);
  void classify_readers();
  /// The `points` calls that leave the colours of `channel` to the display.
  std::vector<NodeId> display_readers(NodeId channel);
  /// The other nodes that read its value.
  std::size_t ordinary_readers(NodeId channel);
  /// Forgets the node's memo, which a walk already under way may not bring back.
  void invalidate(NodeId node);
  /// Leaves the channel to the display, when every reader holds a current cloud whose positions
  /// its colours cover.
  void take_custody(NodeId channel, std::span<const NodeId> readers, std::size_t sites);

  Context& context_;
  const Plans& plans_;

  // The scene.
  model::Wants wants_, other_wants_;
  std::set<NodeId> awaited_;
  std::map<NodeId, model::ViewState> views_;
  std::set<NodeId> disclosed_now_;  ///< The views that the scene being built passed to `disclose`.
  std::chrono::nanoseconds disclosure_delay_ = std::chrono::milliseconds(200);
  bool holding_layout_ = false;
  std::map<NodeId, EvalResult> results_;  ///< The last result of each node that was read.

  // The channels, for one load.
  /// Null: on the evaluator.
  std::map<NodeId, std::shared_ptr<const channel::ChannelKernel>> kernels_;
  std::map<NodeId, vistrel_paint::mesh::ChannelRef> mesh_channels_;
  std::shared_ptr<channel::DeviceCustody> custody_ = std::make_shared<channel::DeviceCustody>();
  std::vector<std::string> channel_warnings_;
  channel::Readers readers_;
  std::set<NodeId> taken_nodes_;
};

}  // namespace vistrel::session
