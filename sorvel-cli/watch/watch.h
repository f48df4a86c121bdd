// Watches and checkpoints: named values, sampled on a clock as a run commits, and the run's ports
// written whole so that another run can go on from them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel-cli/document/document.h"
#include "sorvel-cli/watch/sinks.h"
#include "sorvel-eval/data/checkpoint_read.h"
#include "sorvel-eval/eval/evaluator.h"
#include "sorvel-eval/plan/model.h"

namespace sorvel_cli::watch {

using sorvel_eval::eval::Evaluator;
using sorvel_eval::plan::Plan;
namespace checkpoint = sorvel_eval::data::checkpoint;

/// The watches and checkpoints that the command line states, as a plan to merge over the files'.
/// Each watch is `[CLOCK:]CADENCE OUT NAME…`, and each checkpoint `[CLOCK:]CADENCE OUT`.
Result<Plan> plan_of(std::span<const std::vector<std::string>> watches,
                     std::span<const std::vector<std::string>> checkpoints);

class Watches {
 public:
  /// Opens every sink, and refuses before the first step whatever could not be written or held.
  /// `provenance` is what every file says of the run. A watch that `restored` lists goes on from
  /// there.
  static Result<Watches> open(const document::Document& document, Evaluator& evaluator,
                              const Plan& plan, provenance::Provenance provenance,
                              render::Options output, Figures figures,
                              const checkpoint::Stored* restored);

  Watches(Watches&&) noexcept;
  Watches& operator=(Watches&&) noexcept;
  ~Watches();

  bool writes_stdout() const;

  /// Whether a sink writes raw frames to standard output, where nothing else may then go.
  bool owns_stdout() const;

  /// Whether a clock is the run's seconds.
  bool reads_seconds() const;

  /// Whether a watch or a checkpoint is due before the stop, and so hears of every commit.
  bool samples_before_stop() const;

  /// The sentence of the first sink whose reader has gone, which ends the run.
  std::optional<std::string> gone() const;

  /// After each commit, and as the run starts. Samples what is due, and then writes
  /// the checkpoints that are due. A failure ends the run.
  Result<> committed(Evaluator& evaluator, double seconds, std::optional<std::size_t> last_fired);

  /// Flushes every sink and writes every `stop` checkpoint. Says each failure, and whether there
  /// was none. `why` is the word of the stop.
  bool stop(Evaluator& evaluator, double seconds, std::string_view why,
            std::optional<std::size_t> last_fired);

 private:
  struct Timing;
  struct Watch;
  struct Checkpoint;
  struct State;

  explicit Watches(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace sorvel_cli::watch
