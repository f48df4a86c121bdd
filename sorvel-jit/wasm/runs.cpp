#include "sorvel-jit/wasm/runs.h"

#include <algorithm>
#include <cstring>

#include "base/checked.h"
#include "sorvel-jit/wasm/imports.h"
#include "sorvel/value/num.h"

namespace sorvel_jit::wasm {

Runs::Runs(KernelModule& module, Words& words, HandOver& hand_over, Width width)
    : module_(module),
      words_(words),
      hand_over_(hand_over),
      width_(width),
      pace_(module.shared().passes_differ && !module.shared().any_waits(),
            module.shared().pass_cost, module.shared().repeated_pass_cost,
            module.shared().repeated_work) {}

void Runs::start() { base_ = memory().base(); }

std::int32_t Runs::run(std::uint64_t expected_work) {
  std::uint64_t work = work_over(hand_over_.sites_written(), expected_work);
  std::size_t shares = pace_.shares(work);
  shared_scratch_.release_all();
  std::int32_t code =
      shares == 1 ? run_alone(work) : run_shared(work, shares, pace_.blocks(shares, work));
  use_scratch(&scratch_);
  return code;
}

std::optional<std::uint64_t> Runs::run_steps(std::span<const Slot> written, std::uint64_t most,
                                             bool until_repeat,
                                             base::FunctionRef<bool(Slot)> alone) {
  std::span<const Slot> carried = module_.carried();
  if (carried.empty() || written.size() != carried.size()) return std::nullopt;
  if (until_repeat && hand_over_.carries_fields()) return std::nullopt;
  if (most == 0) return 0;
  auto run_steps = module_.run_alone_steps();
  if (!run_steps) return std::nullopt;
  sorvel::num::Scope rounding(width_);
  scratch_.release_all();
  use_scratch(&scratch_);
  if (hand_over_.may_write_over_read(alone)) {
    return take_steps(run_steps, written, most, until_repeat);
  }
  // Where the steps may not write over the planes that they read, the first step is taken alone,
  // into buffers of the kernel's own, and the others between those and spares.
  std::uint64_t taken = take_steps(run_steps, written, 1, false);
  if (taken == 0 || most == 1 || !hand_over_.read_written_planes()) return taken;
  taken += take_steps(run_steps, written, most - 1, false);
  hand_over_.read_given_planes();
  return taken;
}

std::uint64_t Runs::take_steps(RunFunction run_steps, std::span<const Slot> written,
                               std::uint64_t most, bool until_repeat) {
  const Layout& layout = words_.layout();
  words_.set_word(layout.steps(), most);
  words_.set_word(layout.repeat(), std::uint32_t{until_repeat});
  words_.set_word(layout.taken(), std::uint64_t{0});
  run_steps(base_, words_.block().address(), 0, 1);
  words_.set_word(layout.steps(), std::uint64_t{1});
  words_.set_word(layout.repeat(), std::uint32_t{0});
  auto taken = words_.word<std::uint64_t>(layout.taken());
  // A step that did not complete may have left anything where it writes.
  for (Slot slot : written) hand_over_.copy_words(slot, false);
  if (taken > 0) hand_over_.keep_carried_planes();
  return taken;
}

std::uint64_t Runs::work_over(std::uint64_t sites, std::uint64_t expected_work) const {
  const lower::SharedLoops& shared = module_.shared();
  if (shared.pass_cost == 0) return 0;
  return std::max(base::saturating_mul(sites, shared.pass_cost), expected_work);
}

std::int32_t Runs::run_share(std::size_t share, std::size_t shares, Scratch& scratch,
                             const Block& words) {
  // The colour helpers round as the evaluator does at the run's width.
  sorvel::num::Scope rounding(width_);
  scratch.release_all();
  use_scratch(&scratch);
  use_shared_scratch(&shared_scratch_);
  return module_.run()(base_, words.address(), static_cast<std::int64_t>(share),
                       static_cast<std::int64_t>(shares));
}

std::int32_t Runs::run_alone(std::uint64_t work) {
  std::int32_t code = 0;
  pace_.run_alone(work, [&] {
    code = run_share(0, 1, scratch_, words_.block());
    return code == 0;
  });
  return code;
}

std::int32_t Runs::run_shared(std::uint64_t work, std::size_t shares, std::size_t blocks) {
  // A guard that the calling thread can test alone is tested once, before any share is handed
  // out: a run whose guard is false shares nothing.
  if (module_.shared().guard_test) {
    if (std::int32_t tested = run_share(0, 0, scratch_, words_.block()); tested != 0) return tested;
  }
  words_.set_word(words_.layout().stage(), std::uint64_t{0});
  if (!shares_.ready(blocks, words_.block())) return run_alone(work);
  endings_.assign(blocks, std::nullopt);
  auto take_block = [&](std::size_t block) {
    const Block& words = block == 0 ? words_.block() : shares_.words(block);
    std::int32_t code =
        run_share(block, blocks, block == 0 ? scratch_ : shares_.scratch(block), words);
    if (code == 0) return true;
    std::uint64_t stage;
    std::memcpy(&stage, words.data() + at_word(words_.layout().stage()), sizeof stage);
    endings_[block] = engine::ShareEnding{code, stage};
    return false;
  };
  // Shares that wait for each other run at once or not at all; where the pool cannot give them
  // a thread each, the run is one thread's.
  if (!pace_.run_shared(work, shares, blocks, module_.shared().any_waits(), take_block)) {
    return run_alone(work);
  }
  std::optional<engine::ShareEnding> first = engine::first_ending(endings_);
  if (first) return first->code;
  for (std::size_t block = 1; block < blocks; ++block) words_.join_spans(shares_.words(block));
  return 0;
}

}  // namespace sorvel_jit::wasm
