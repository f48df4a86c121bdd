// The live readout: a frame that stays on the terminal while a run advances, redrawn in place.
//
//     Live live(Console::on_stdout(), options);
//     after each commit:  if (live.is_due()) { live.execution(…); live.tick(…, false, …); }
//     at the stop:        live.execution(…); live.ended(…); live.tick(…, true, …);
//
// A fault of the terminal never stops a run. For one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/terminal.h"
#include "sorvel-cli/readout/execution.h"
#include "sorvel-cli/readout/input.h"
#include "sorvel-cli/readout/screen.h"
#include "sorvel-cli/readout/settings.h"
#include "sorvel-cli/readout/update_table.h"
#include "sorvel-cli/readout/value_lines.h"
#include "sorvel-eval/eval/evaluator.h"

namespace sorvel_cli::readout {

/// All that a readout asks of the world.
struct Console {
  using Clock = std::chrono::steady_clock;

  Screen::Sink write;
  std::function<platform::os::TerminalSize()> size;
  std::function<Clock::time_point()> now = Clock::now;
  std::optional<int> keyboard{};  ///< The descriptor whose keys scroll a tall frame.
  /// A count that changes when the process has been stopped and gone on, after which the terminal
  /// no longer shows the frame as it was drawn.
  std::function<std::uint64_t()> resumes = platform::os::resumes;

  /// Only the first takes keys.
  static Console on_stdout();
  static Console on_stderr();
};

class Live {
 public:
  static constexpr std::chrono::milliseconds frame_interval{33};

  struct Options {
    Want want{};
    std::size_t limit = 100;
    term::Ink ink{};
    std::vector<std::string> update_names{};  ///< The title of each update of the document.
    Show show{};
    bool strict = false;  ///< The run named a compiled engine.
  };

  Live(Console console, Options options);

  /// With false, frames follow one another as plain lines and no key is read.
  void interactive(bool in_place);

  // What the next frame shows.

  void inputs(std::vector<std::string> lines) { inputs_ = std::move(lines); }
  void notice(std::optional<std::string> text) { notice_ = std::move(text); }
  void against(Bound bound) { bound_ = std::move(bound); }

  /// The profile for the frames after the end.
  void profile_snapshot(std::vector<Sym> symbols) { profile_ = std::move(symbols); }

  /// Until the end, the batches of updates that sleep read "asleep".
  void execution(Execution snapshot);

  /// A flag for each update.
  void slept(const std::vector<bool>& asleep);

  void realized(std::span<const table::Batch> batches);

  /// Adds a step of the update at `index` to its row of `Block::Updates`.
  void stepped(std::size_t index, std::chrono::nanoseconds time, std::uint64_t commits);

  /// The mark is `Ok` for a run that finished, `Fail` for one that failed, and `Square` for one
  /// that was stopped. Force a frame afterwards: it is drawn whole, and stays.
  void ended(term::Status state, std::string text);

  // Drawing.

  /// Whether a `tick` that is not forced would draw now.
  bool is_due() const;

  /// Draws a frame when one is due or forced. The values are evaluated again only after a commit.
  void tick(const document::Document& document, Evaluator& evaluator, std::uint64_t committed,
            bool force, double elapsed);

  /// Draws a frame now. `blocks` holds, by position in `Show::blocks`, those that are not the
  /// account; `symbols` count only at the level of the profile.
  void draw_live(std::string_view title, const Lines& body, std::vector<Sym> symbols,
                 double elapsed, std::span<const pretty::Doc> blocks, std::string_view against);

  /// Erases the frame, so that other text can be written. The next frame is drawn below that.
  void interrupt();

  /// Leaves the frame standing, and the terminal as it was found. So does the destructor.
  void finish();

  /// The first failure among the answers last shown, other than on a limit.
  std::optional<std::string> failure() const { return body_ ? body_->failure : std::nullopt; }

 private:
  Lines compose(const Lines& body, std::span<const pretty::Doc> blocks, std::size_t rows,
                std::size_t width) const;
  Lines scrolled(Lines lines, std::size_t rows, std::size_t width);
  void obey(input::Key key, std::size_t page, std::size_t last_start);
  void mark_sleepers();

  Console console_;
  Options options_;
  Screen screen_;
  input::Input input_;

  std::vector<Update> updates_;
  Execution execution_;
  std::vector<std::string> inputs_;
  std::optional<std::string> notice_;
  std::optional<std::vector<Sym>> profile_;
  Bound bound_;
  term::Status state_ = term::Status::Dot;
  std::optional<std::string> end_text_;

  std::optional<Body> body_;
  sorvel_eval::eval::Generation body_generation_ = 0;
  std::optional<Console::Clock::time_point> last_draw_;
  std::size_t scroll_ = 0;     ///< The first line shown of a body that is taller than the frame.
  std::uint64_t resumes_ = 0;  ///< As of the last frame.
};

/// How far the run has come: "t = 0.5 → 10", "step 3 → 100", or the guard.
std::string against(const Bound& bound, const document::Document& document, Evaluator& evaluator,
                    std::uint64_t committed);

/// The text of the bottom edge: the mark, the seconds, and `text` when it fits in `width`.
std::string foot(term::Status state, std::string_view text, std::size_t width, const term::Ink& ink,
                 double elapsed);

}  // namespace sorvel_cli::readout
