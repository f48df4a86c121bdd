#include "sorvel-cli/drive/terminal_observer.h"

#include <algorithm>

#include "base/text.h"
#include "platform/os/terminal.h"
#include "sorvel-cli/streams/streams.h"

namespace sorvel_cli::drive {
namespace {

using readout::Live;
using sorvel::term::Status;

constexpr double frame_seconds = std::chrono::duration<double>(Live::frame_interval).count();

/// The run gets this many times what a frame took before the next, so that answers which are slow
/// to compute cannot starve it.
constexpr double run_to_frame_ratio = 9;

Live::Options for_document(Live::Options options, const document::Document& document) {
  options.ink = streams::style_out();
  options.update_names = sorvel::graph::titles(document.agents, SIZE_MAX);
  return options;
}

}  // namespace

readout::Execution execution(const Driver& driver, const sorvel_jit::nodes::Nodes* nodes) {
  std::vector<sorvel_jit::nodes::Report> kernels;
  if (nodes) kernels = nodes->report();
  return readout::execution_of(driver.batches(), kernels);
}

TerminalObserver::TerminalObserver(const document::Document& document, Evaluator& evaluator,
                                   const Driver& driver, const sorvel_jit::nodes::Nodes* nodes,
                                   Live::Options options)
    : document_(document),
      evaluator_(evaluator),
      driver_(driver),
      nodes_(nodes),
      shows_blocks_(!options.show.blocks.empty()),
      live_(readout::Console::on_stdout(), for_document(std::move(options), document)),
      // A run that is over in a blink needs only its last frame.
      next_frame_(driver.seconds() + frame_seconds) {}

Observer::Needs TerminalObserver::needs() const {
  return {.timing = shows_blocks_, .seconds = true, .longest_sleep = frame_seconds};
}

Result<> TerminalObserver::committed(std::uint64_t steps, double seconds) {
  steps_ = steps;
  draw_if_due(seconds);
  return {};
}

void TerminalObserver::stepped(std::size_t update, std::chrono::nanoseconds time,
                               std::uint64_t commits) {
  live_.stepped(update, time, commits);
}

void TerminalObserver::realized(std::span<const Batch> batches) { live_.realized(batches); }

void TerminalObserver::disclosed(std::string_view sentence) {
  live_.interrupt();
  Observer::disclosed(sentence);
}

Result<> TerminalObserver::slept() {
  draw_if_due(driver_.seconds());
  return {};
}

void TerminalObserver::draw_if_due(double seconds) {
  if (seconds < next_frame_) return;
  std::uint64_t resumes = platform::os::resumes();
  double begun = driver_.seconds();
  live_.slept(driver_.asleep());
  if (shows_blocks_) live_.execution(execution(driver_, nodes_));
  live_.tick(document_, evaluator_, steps_, true, begun);
  double ended = driver_.seconds();
  // A job stopped in the middle of a frame (Ctrl-Z read as a key stops it there) spent that time
  // in no drawing, so the frame's cost is unknown and none is charged.
  double drawing = platform::os::resumes() == resumes ? ended - begun : 0;
  next_frame_ = std::max(begun + frame_seconds, ended + run_to_frame_ratio * drawing);
}

void TerminalObserver::finish(const Advance& advance, bool sound) {
  auto end = [&](Status mark, std::string_view verb) {
    if (document_.agents.empty()) return live_.ended(mark, std::string(verb));
    live_.ended(mark, base::format("{} after {}", verb, base::counted(advance.committed, "step")));
  };
  if (advance.stop == Stop::Interrupted) {
    end(Status::Square, "stopped");
  } else if (advance.stop == Stop::Failed || !sound) {
    end(Status::Fail, "failed");
  } else {
    end(Status::Ok, "finished");
  }
  live_.execution(execution(driver_, nodes_));
  live_.profile_snapshot(readout::symbol_rows(document_, evaluator_));
  live_.tick(document_, evaluator_, advance.committed, true, driver_.seconds());
}

}  // namespace sorvel_cli::drive
