// The observer that keeps a live readout current.
#pragma once

#include <cstdint>
#include <string>

#include "sorvel-cli/drive/drive.h"
#include "sorvel-cli/readout/live.h"
#include "sorvel-jit/nodes.h"

namespace sorvel_cli::drive {

/// The snapshot of a run so far, without its symbols. `nodes` may be null.
readout::Execution execution(const Driver& driver, const sorvel_jit::nodes::Nodes* nodes);

class TerminalObserver final : public Observer {
 public:
  /// It draws on standard output, and fills in the ink and the update names of `options`.
  TerminalObserver(const document::Document& document, Evaluator& evaluator, const Driver& driver,
                   const sorvel_jit::nodes::Nodes* nodes, readout::Live::Options options);

  readout::Live& live() { return live_; }

  Needs needs() const override;
  Result<> committed(std::uint64_t steps, double seconds) override;
  void stepped(std::size_t update, std::chrono::nanoseconds time, std::uint64_t commits) override;
  void realized(std::span<const Batch> batches) override;
  void disclosed(std::string_view sentence) override;
  Result<> slept() override;

  /// Draws the last frame, which stays. `sound` is false when anything beside the run has failed.
  void finish(const Advance& advance, bool sound);

 private:
  void draw_if_due(double seconds);

  const document::Document& document_;
  Evaluator& evaluator_;
  const Driver& driver_;
  const sorvel_jit::nodes::Nodes* nodes_;
  bool shows_blocks_;
  readout::Live live_;
  std::uint64_t steps_ = 0;
  double next_frame_ = 0;
};

}  // namespace sorvel_cli::drive
