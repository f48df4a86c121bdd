// The background walk: what the last scene lacked, computed on the walker's thread over a snapshot
// of the evaluator, and taken in node by node as it lands.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sorvel-eval/eval/walker.h"
#include "vistrel/session/agents.h"
#include "vistrel/session/context.h"
#include "vistrel/session/display.h"

namespace vistrel::session {

class Walk {
 public:
  /// Starts the thread, which calls `news` as it has something.
  void start(std::function<void()> news);

  /// Cancels the walk in flight, and waits for the thread to end.
  void stop();

  bool in_flight() const { return in_flight_.has_value(); }

  /// What it brings back is to be computed again.
  void cancel();

  /// Ports were written: what the walk computed from them is not taken in, and a write from
  /// outside the updates cancels it.
  void written(const PortNames& written, bool external);

  /// Sends a walk over the nodes, with the evaluator as it is now.
  void send(const Context& context, std::vector<NodeId> wanted);

  std::optional<eval::agent::WalkNews> poll() { return walker_->poll(); }

  /// Takes in a piece of news. Says whether a walk finished uninterrupted while the problems'
  /// transitions were due, which it leaves for the caller to record.
  bool take(Context& context, Display& display, eval::agent::WalkNews news);

 private:
  struct InFlight {
    agents::CancelFlag cancel;
    eval::Generation epoch;  ///< The evaluator's, when it was sent; every piece of news carries it.
    std::uint64_t generation;  ///< The session's count of loads, likewise.
    PortNames written;         ///< Since it was sent.
    bool stale = false;
  };

  void land(Context& context, Display& display, eval::agent::WalkNews::Node& landed);

  std::optional<InFlight> in_flight_;
  std::unique_ptr<eval::agent::Walker> walker_;
};

}  // namespace vistrel::session
