#include "sorvel-jit/bytecode/kernel.h"

#include <algorithm>
#include <numeric>

#include "base/checked.h"
#include "platform/os/pool.h"
#include "sorvel-jit/shares.h"
#include "sorvel/kernel/bytecode/compiler.h"
#include "sorvel/kernel/bytecode/machine.h"
#include "sorvel/kernel/lower/split_rows.h"

namespace sorvel_jit::bytecode {
namespace {

namespace machine = sorvel::kernel::bytecode;

using value::Planes;

/// What a share that met a false guard gives for its code.
constexpr std::int32_t guard_false = -1;

/// The buffers of one written field. A step reads the last run's while it fills those of the run
/// before, unless someone still holds them.
class Buffers {
 public:
  Planes& next(const PortSlot& port, Width width, std::size_t sites) {
    auto fits = [&](const Plane& plane) { return plane.is_unique() && plane.size() == sites; };
    auto is_free = [&](const Planes& planes) {
      return !planes.empty() && std::all_of(planes.begin(), planes.end(), fits);
    };
    if (!is_free(current_)) std::swap(current_, spare_);
    if (!is_free(current_)) {
      current_.clear();
      for (value::Leaf leaf : port.leaves) {
        current_.push_back(Plane::uninitialized(value::plane_kind(leaf, width), sites));
      }
    }
    return current_;
  }

  const Planes& current() const { return current_; }

 private:
  Planes current_;
  Planes spare_;
};

class BytecodeKernel final : public engine::Kernel {
 public:
  explicit BytecodeKernel(const lower::Unit& unit)
      : Kernel(unit), buffers_(unit.ports.size()), output_sites_(unit.ports.size()) {
    read_own_writes();
  }

  Result<> compile(lower::Unit unit) {
    program_ = TRY(machine::compile(std::move(unit)));
    machine_.emplace(program_);
    pace_ = engine::Pace(program_.shared_passes_differ && !program_.shares_wait,
                         program_.shared_pass_cost, program_.repeated_pass_cost,
                         program_.repeated_work);
    return {};
  }

  Result<engine::Ending, engine::Failure> run() override {
    std::uint64_t work = this->work();
    std::size_t shares = pace_.shares(work);
    Result<machine::Ending, std::uint32_t> ending =
        shares == 1 ? run_whole(work) : run_shared(work, shares);
    if (!ending) return std::unexpected(failure(ending.error()));
    return *ending == machine::Ending::Completed ? engine::Ending::Completed
                                                 : engine::Ending::GuardFalse;
  }

  /// The machine takes the steps in one call, where every written slot is a carried state; a run
  /// that stops at a repeat compares single states alone.
  std::optional<std::uint64_t> run_steps(std::span<const Slot> written, std::uint64_t most,
                                         bool until_repeat) override {
    const machine::StepCode& steps = program_.steps;
    if (steps.carried.empty() || written.size() != steps.carried.size()) return std::nullopt;
    if (until_repeat && !steps.planes.empty()) return std::nullopt;
    std::uint64_t completed = machine_->run_steps(most, until_repeat);
    if (completed > 0) last_run_ = {machine_->instructions(), 1};
    return completed;
  }

  Value take_answer() override {
    std::optional<ArrayData> answer = machine_->take_answer();
    return answer ? Value::array(*std::move(answer)) : Value::none();
  }

  engine::CodeCounts bytecode_counts() const override {
    auto instructions = static_cast<std::uint32_t>(program_.code.size());
    return engine::CodeCounts{.straight = program_.straight_instructions,
                              .looped = instructions - program_.straight_instructions,
                              .looped_rings = program_.looped_rings};
  }

  std::size_t bytes() const override { return program_.bytes(); }

  std::size_t shares_over(std::uint64_t sites) const override {
    return engine::shares_for(work_over(sites));
  }

  std::optional<engine::Executed> last_run() const override { return last_run_; }

 private:
  std::uint64_t work() const {
    std::uint64_t sites = 0;
    for (std::uint64_t written : output_sites_) sites += written;
    return work_over(sites);
  }

  /// The operations of a run that writes so many sites, as its shared loops count them, a pass for
  /// each site, or as the host expects; none where it shares no loop.
  std::uint64_t work_over(std::uint64_t sites) const {
    if (program_.shared_pass_cost == 0) return 0;
    return std::max(base::saturating_mul(sites, program_.shared_pass_cost), expected_work());
  }

  /// Runs every loop on the calling thread, and times the run for the pace of the next.
  Result<machine::Ending, std::uint32_t> run_whole(std::uint64_t work) {
    Result<machine::Ending, std::uint32_t> ending = machine::Ending::Completed;
    bool completed = pace_.run_alone(work, [&] {
      ending = machine_->run();
      return ending == machine::Ending::Completed;
    });
    if (completed) executed(machine_->instructions(), work);
    return ending;
  }

  Result<machine::Ending, std::uint32_t> run_shared(std::uint64_t work, std::size_t shares) {
    // A guard that the calling thread can test alone is tested once, before any share is handed
    // out: a run whose guard is false shares nothing.
    if (program_.guard_tested_alone) {
      Result<machine::Ending, std::uint32_t> tested = machine_->test_guard();
      if (!tested || *tested == machine::Ending::GuardFalse) return tested;
    }
    std::size_t blocks = pace_.blocks(shares, work);
    machine_->ready_shares(blocks);
    endings_.assign(blocks, std::nullopt);
    share_instructions_.assign(blocks, 0);
    auto take_share = [&](std::size_t share) {
      machine::Machine::ShareEnding ended = machine_->run_share(share, blocks);
      share_instructions_[share] = ended.instructions;
      if (ended.ending == machine::Ending::Completed) return true;
      std::int32_t code =
          ended.ending ? guard_false : static_cast<std::int32_t>(ended.ending.error());
      endings_[share] = engine::ShareEnding{code, ended.stage};
      return false;
    };
    // Shares that wait for each other run at once or not at all; where the pool cannot give them
    // a thread each, the run is one thread's.
    if (!pace_.run_shared(work, shares, blocks, program_.shares_wait, take_share)) {
      return run_whole(work);
    }
    std::optional<engine::ShareEnding> first = engine::first_ending(endings_);
    if (!first) {
      executed(
          std::accumulate(share_instructions_.begin(), share_instructions_.end(), std::uint64_t{0}),
          work);
      return machine::Ending::Completed;
    }
    if (first->code == guard_false) return machine::Ending::GuardFalse;
    return std::unexpected(static_cast<std::uint32_t>(first->code));
  }

  /// Keeps the figures of a completed run for `auto`, which weighs a move to the module by them:
  /// over the shares that the counts give rather than those that the clock chose, so that the
  /// move rests on counts alone.
  void executed(std::uint64_t instructions, std::uint64_t work) {
    last_run_ = {instructions, pace_.counted_shares(work)};
  }

  Result<> upload(Slot slot, const abi::PortInit& init) override {
    if (!init.present()) {
      machine_->bind_absent(slot);
    } else if (const ArrayData* array = init.array()) {
      machine_->bind(slot, *array);
    } else {
      machine_->bind(slot, init.leaf());
    }
    return {};
  }

  void read_written(Slot slot) override { machine_->read_written(slot); }

  Result<> allocate_output(Slot slot, std::size_t sites) override {
    machine_->bind_output(slot, buffers_[slot.index].next(port(slot), program_.width, sites));
    output_sites_[slot.index] = sites;
    return {};
  }

  bool written_present(Slot slot) const override { return machine_->written_present(slot); }

  Sample written_leaf(Slot slot, std::size_t leaf) const override {
    return machine_->written(slot, leaf);
  }

  Value take_field(Slot slot, const IndexSpace& box) override {
    return abi::field_value(port(slot).fiber, box, buffers_[slot.index].current());
  }

  machine::Program program_;
  std::optional<machine::Machine> machine_;
  std::vector<Buffers> buffers_;             ///< By slot.
  std::vector<std::uint64_t> output_sites_;  ///< By slot: those of the last buffers bound.
  /// By share, how the last shared run ended, and the instructions that each took; kept, so that
  /// a warm step allocates nothing.
  std::vector<std::optional<engine::ShareEnding>> endings_;
  std::vector<std::uint64_t> share_instructions_;
  std::optional<engine::Executed> last_run_;
  engine::Pace pace_{false, 0, 0, 0};
  std::vector<Slot> carried_;  ///< The states that each step reads as the one before wrote them.
};

}  // namespace

Result<> accept(Realization realization, engine::Purpose purpose) {
  return purpose == engine::Purpose::Step ? machine::accept_step(realization)
                                          : machine::accept_cut(realization);
}

Result<std::unique_ptr<engine::Kernel>> build(lower::Unit unit) {
  auto kernel = std::make_unique<BytecodeKernel>(unit);
  TRY(kernel->compile(std::move(unit)));
  return kernel;
}

}  // namespace sorvel_jit::bytecode
