// A live document: it follows its files, runs its updates and computes its figure on other threads,
// takes the writes of controls, and saves them into its text. It needs no window.
//
// One thread owns a session, and takes turns:
//
//     apply_controls, poll_watches, pump, run_agents, main_scene, pump
//
// Between turns it sleeps until `next_agent_due`, `next_disclosure_due` or a `Wake`. No call waits
// for a worker, and what goes wrong after the start goes to the log.
//
// What every part reads is the `Context`; each part holds its own state, and the session runs the
// turns over them: `FileWatch` and `DataWatches` follow the files, `Plans` holds the plan in force,
// `Rewrites` the values that a save writes, `Display` answers the scene builder, `Problems` says
// what stands, `Updates` runs the updates on their thread, and `Walk` the background walk on its.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sorvel-eval/plan/model.h"
#include "sorvel-eval/report/table.h"
#include "sorvel-jit/nodes.h"
#include "sorvel/value/cmap.h"
#include "vistrel-paint/ask.h"
#include "vistrel-paint/scene.h"
#include "vistrel/log.h"
#include "vistrel/session/context.h"
#include "vistrel/session/data_watches.h"
#include "vistrel/session/display.h"
#include "vistrel/session/file_watch.h"
#include "vistrel/session/plans.h"
#include "vistrel/session/problems.h"
#include "vistrel/session/rewrites.h"
#include "vistrel/session/updates.h"
#include "vistrel/session/vocabulary.h"
#include "vistrel/session/walk.h"

namespace vistrel::session {

/// While it stays equal, the diagnostic table has no news.
struct Revision {
  eval::Generation commits = 0;
  std::uint64_t results = 0;  ///< Rises as nodes are computed, on whichever thread.
  std::uint64_t loads = 0;

  bool operator==(const Revision&) const = default;
};

class Session final {
 public:
  /// Loads the document and starts the workers. It fails for a missing file, and for `plans` or
  /// `strategy` words that do not read; the faults of the document become standing problems.
  /// With `profiled`, the evaluator's tally times every symbol. The path `-` reads the document
  /// once from standard input: it then has no file to follow or to save into.
  static Result<std::unique_ptr<Session>> new_profiled_planned(
      const std::string& path, Waker waker, bool profiled, std::span<const std::string> plans,
      std::span<const std::string> strategy, Clock clock = std::chrono::steady_clock::now);

  /// Stops the workers, and waits for them.
  ~Session();

  /// Takes the words of `--set`, once, before the first turn.
  Result<> set_ports(std::span<const std::string> words);

  // A turn.

  /// Commits the asks, which name each port once, as one batch.
  void apply_controls(const vistrel_paint::gesture::Asks& asks);

  /// Looks at the used documents and the data files, when that is due.
  void poll_watches();

  /// Takes in what the workers have finished, and starts computing what the last scene lacked.
  void pump();

  /// Starts a pass of the updates, when one is due.
  void run_agents();

  /// The window took `duration` to draw its last frame. The passes of the updates last longer than
  /// that, within bounds, so that a slow figure does not hold them up between its turns.
  void frame_drawn(std::chrono::nanoseconds duration);

  /// The figure as far as it is computed, with older results where newer ones are on their way.
  vistrel_paint::scene::SceneNode main_scene();

  /// The document's theme, and the background that `main` states. Ask after `main_scene` and before
  /// `pump`, or they are never computed.
  std::optional<Value> theme();
  std::optional<sorvel::cmap::Rgb> ground();

  /// When the updates or the polled files next need a turn.
  std::optional<Instant> next_agent_due() const;

  /// When a view next starts or stops showing itself as running.
  std::optional<Instant> next_disclosure_due() const;

  // Actions. Each does nothing when it has nothing to do.

  /// Looks at the document and the plans again, as after a wake of the file watch. Once they and
  /// the used documents have held still for a short moment, `poll_watches` takes whichever has
  /// changed: an editor that writes a file in place leaves it half written for a while.
  void reload_if_changed();

  /// Saves the values of `pending_ports` into the document. If that fails they stay pending.
  void flush();

  /// Whether the document came from a file, which `flush` can save into.
  bool has_file() const;

  /// Discards them instead, and reads the document again.
  void reset_ports();

  /// Puts every `state` port back to its initial value, when `state_dirty`.
  void reset_state();

  /// Computes again what a limit refused, when `retriable`.
  void retry();

  // What the footer and the screens show.

  /// The durable ports whose values the text does not hold yet, in the order of the document.
  std::vector<std::string> pending_ports() const;

  /// The `state` ports that have left their initial values, likewise.
  std::vector<std::string> written_state() const;

  bool state_dirty() const;
  bool retriable() const;

  /// The errors that stand now, and with `warnings` those too.
  std::vector<log::Standing> standing_set(bool warnings) const;
  static std::vector<std::string> problems(std::span<const log::Standing> standing);

  /// The first standing error. No update fires while there is one.
  std::optional<std::string> held_on() const;

  sorvel_eval::table::Table diagnostic_table() const;
  Revision revision() const;

  // What a readout shows. A view or a reference is good until the next call that is not const.

  /// Canonical.
  const std::string& path() const;
  const std::string& source() const;
  const Graph& graph() const;
  std::span<const Symbol> symbols() const;
  std::span<const AgentDef> agents() const;
  const Evaluator& evaluator() const;

  /// 1 after the first load.
  std::uint64_t loads() const;

  /// Seconds since the session was made.
  double elapsed() const;

  /// The updates that have been realized since the last load, as of the last finished pass.
  std::span<const sorvel_eval::table::Batch> batches() const;

  /// The derived nodes that have had a kernel since the last load.
  std::vector<sorvel_jit::nodes::Report> hosted_nodes() const;

  /// These have an entry for each of `agents`.
  std::vector<std::optional<std::string>> held_updates() const;
  std::vector<bool> reporting_held() const;
  std::vector<bool> reporting_asleep() const;

 private:
  Session() = default;

  // Loading.
  void load(std::string text);
  /// Gives the ports their values for a load, and those of the pending rewrites that still stand.
  void seed();
  void reload();
  void sweep_retired();

  // Watches and plans.
  /// Takes the document and the plans as they are now, unless they change while they are read:
  /// then it reads them again once they hold still, and returns false.
  bool read_files();
  void reload_plans_if_changed();
  void apply_plan(sorvel_eval::plan::Plan plan);

  // Ports.
  void commit_ports(std::vector<PortWrite> writes);
  void reseed_missing();

  // The pump.
  void absorb(bool external);
  void take_agent_news();
  void take_walk_news();
  void dispatch();
  void record_transitions();

  Context context_;
  Plans plans_;
  FileWatch file_watch_;
  DataWatches data_watches_;
  Rewrites rewrites_;
  Display display_{context_, plans_};
  Problems problems_;

  // The parts with workers last, so that those are stopped before what they were given goes.
  Updates updates_;
  Walk walk_;
};

}  // namespace vistrel::session
