// The runs of a kernel's module: of one step, on the calling thread or shared out over the
// process's pool at the pace that the runs before it set, and of many steps in one run, on one
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/function_ref.h"
#include "sorvel-jit/shares.h"
#include "sorvel-jit/wasm/blocks.h"
#include "sorvel-jit/wasm/hand_over.h"
#include "sorvel-jit/wasm/kernel_module.h"
#include "sorvel-jit/wasm/shares.h"
#include "sorvel-jit/wasm/words.h"

namespace sorvel_jit::wasm {

class Runs {
 public:
  /// `module`, `words` and `hand_over` are the kernel's, and outlive the runs.
  Runs(KernelModule& module, Words& words, HandOver& hand_over, Width width);

  /// Readies the runs, once the module has been compiled.
  void start();

  /// 0 when the step completed, `guard_false`, or a failure code. `expected_work` is the host's
  /// measure of the run's operations (see `engine::Kernel::expect_work`).
  std::int32_t run(std::uint64_t expected_work);

  /// Where the module carries the written states from step to step, it takes the steps in one
  /// run, and the host only reads how many completed. A run that stops at a repeat compares
  /// single states alone. `alone` says which fields the host holds alone (see
  /// `HandOver::may_write_over_read`).
  std::optional<std::uint64_t> run_steps(std::span<const Slot> written, std::uint64_t most,
                                         bool until_repeat, base::FunctionRef<bool(Slot)> alone);

  std::size_t shares_over(std::uint64_t sites, std::uint64_t expected_work) const {
    return engine::shares_for(work_over(sites, expected_work));
  }

  /// The scratch planes of the last run, of the calling thread's share and of every share.
  Scratch& scratch() { return scratch_; }
  SharedScratch& shared_scratch() { return shared_scratch_; }

 private:
  /// The operations of a run that writes so many sites, as its shared loops count them, a pass for
  /// each site, or as the host expects; none where it shares no loop.
  std::uint64_t work_over(std::uint64_t sites, std::uint64_t expected_work) const;

  /// Takes up to `most` steps in one call of `run_steps`, and answers how many completed.
  std::uint64_t take_steps(RunFunction run_steps, std::span<const Slot> written, std::uint64_t most,
                           bool until_repeat);

  std::int32_t run_share(std::size_t share, std::size_t shares, Scratch& scratch,
                         const Block& words);

  /// Runs every loop on the calling thread, and times the run for the pace of the next.
  std::int32_t run_alone(std::uint64_t work);

  /// Each block runs over words and scratch of its own; the first over the kernel's, so that
  /// what the run writes to ports lies where a run on one thread leaves it.
  std::int32_t run_shared(std::uint64_t work, std::size_t shares, std::size_t blocks);

  KernelModule& module_;
  Words& words_;
  HandOver& hand_over_;
  Width width_;
  Scratch scratch_;
  Shares shares_;
  SharedScratch shared_scratch_;
  /// By share, how the last shared run ended; kept, so that a warm step allocates nothing.
  std::vector<std::optional<engine::ShareEnding>> endings_;
  engine::Pace pace_;
  std::byte* base_ = nullptr;
};

}  // namespace sorvel_jit::wasm
