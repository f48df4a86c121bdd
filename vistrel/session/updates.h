// The session's side of the thread "agents": the document's updates as they run, when a pass is
// due, what it is given, and what comes back of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sorvel-eval/report/table.h"
#include "vistrel/session/agents.h"
#include "vistrel/session/context.h"

namespace vistrel::session {

/// An update, as the session runs it, beside its declaration.
struct RunningUpdate {
  std::optional<std::string> trouble;  ///< Why it last did not step.
  std::uint64_t fired = 0;             ///< Kept across loads, by the update's name.
  agents::Inputs inputs;
};

class Updates {
 public:
  /// Starts the thread, which calls `news` once for each pass that it finishes.
  void start(std::function<void()> news);

  /// Raises the cancel flag of a pass in flight, and waits for the thread to end.
  void stop();

  /// Before `context` takes the updates that a load `declared`: an update keeps its count of
  /// firings across a load that keeps its ports.
  void carry(const Context& context, std::span<const AgentDef> declared);

  /// After a load: gives the thread the document, and forgets the passes of the last.
  void reload(const Context& context, std::optional<sorvel::kernel::spec::Width> precision,
              sorvel::strategy::Engine engine);

  /// Gives the thread new strategy words.
  void host(const Context& context, std::optional<sorvel::kernel::spec::Width> precision,
            sorvel::strategy::Engine engine);

  /// Builds the schedule from the updates' periods, or forgets it until a pass needs it.
  void schedule(Context& context, std::optional<double> pace);
  void forget_schedule() { schedule_.reset(); }

  /// The pass in flight is to be sent again; `superseded` discards what it reports.
  void cancel(bool superseded);

  /// The next pass wakes every update that sleeps.
  void wake() { wake_ = true; }

  /// What held the updates may have gone.
  void clear_troubles();

  /// Ports were written: an update that reads one may step again, and one written from outside
  /// the updates cancels a pass that reads it.
  void written(const PortNames& written, bool external);

  /// Whether a pass is to start now. It builds the schedule that a pass needs.
  bool due(Context& context, std::optional<double> pace);

  /// Sends a pass; `held` by a standing error, time passes and nothing fires.
  void send_pass(const Context& context, bool held);

  /// A pass lasts longer than the window's frame, within bounds.
  void frame_drawn(std::chrono::nanoseconds duration);

  /// When a pass is next due, as of `now`; at once is `now`.
  std::optional<Instant> next_due(const Context& context, Instant now) const;

  std::optional<agents::News> poll() { return worker_->poll(); }

  /// Takes in a piece of news, and says whether it committed writes, or refused them.
  bool take(Context& context, agents::News news);

  /// None for an update that fired.
  void trouble(const Context& context, std::size_t agent, std::optional<std::string> trouble);

  /// One for each of the context's updates.
  std::span<const RunningUpdate> running() const { return running_; }
  /// The updates that have been realized since the last load, as of the last finished pass.
  std::span<const sorvel_eval::table::Batch> batches() const { return batches_; }
  /// By update: the schedule shows it asleep.
  std::vector<bool> asleep() const;

 private:
  std::optional<agents::Schedule> build_schedule(Context& context, std::optional<double> pace);

  struct Pass {
    std::uint64_t generation;
    PortNames written;
    agents::CancelFlag cancel;
    bool stale = false;
    bool superseded = false;
  };

  std::vector<RunningUpdate> running_;
  std::optional<agents::Schedule> schedule_;
  std::optional<Pass> pass_;
  std::vector<sorvel_eval::table::Batch> batches_;
  std::vector<std::uint64_t> counts_;  ///< Of the steps of each update since the last load.
  std::chrono::nanoseconds frame_ = agents::shortest_pass;
  bool wake_ = false;
  std::unique_ptr<agents::Agents> worker_;
};

}  // namespace vistrel::session
