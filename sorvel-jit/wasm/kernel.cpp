#include "sorvel-jit/wasm/kernel.h"

#include "sorvel-jit/wasm/generate.h"
#include "sorvel-jit/wasm/hand_over.h"
#include "sorvel-jit/wasm/kernel_module.h"
#include "sorvel-jit/wasm/layout.h"
#include "sorvel-jit/wasm/runs.h"
#include "sorvel-jit/wasm/words.h"
#include "sorvel/kernel/lower/prepare.h"

namespace sorvel_jit::wasm {
namespace {

/// Owns the stages of a kernel and forwards to them: its compiled module, the words that its runs
/// read and write, the runs themselves, and the hand-over of what a run wrote.
class WasmKernel final : public engine::Kernel {
 public:
  explicit WasmKernel(const lower::Unit& unit)
      : Kernel(unit),
        layout_(unit),
        module_(unit, layout_),
        words_(unit, layout_, ports(), width()),
        hand_over_(unit, layout_, words_, ports(), width(), module_.carried()),
        runs_(module_, words_, hand_over_, width()) {
    read_own_writes();
  }

  Result<> compile(const lower::Unit& unit) {
    TRY(words_.allocate());
    TRY(module_.compile(unit));
    runs_.start();
    return {};
  }

  Result<engine::Ending, engine::Failure> run() override {
    std::int32_t code = runs_.run(expected_work());
    if (code == 0) return engine::Ending::Completed;
    if (code == guard_false) return engine::Ending::GuardFalse;
    return std::unexpected(failure(static_cast<std::uint32_t>(code)));
  }

  std::optional<std::uint64_t> run_steps(std::span<const Slot> written, std::uint64_t most,
                                         bool until_repeat) override {
    return runs_.run_steps(written, most, until_repeat,
                           [&](Slot slot) { return given_alone(slot); });
  }

  Value take_answer() override {
    return hand_over_.take_answer(runs_.scratch(), runs_.shared_scratch());
  }

  std::size_t bytes() const override { return module_.code_bytes(); }

  std::size_t shares_over(std::uint64_t sites) const override {
    return runs_.shares_over(sites, expected_work());
  }

 private:
  Width width() const { return realization().run; }

  Result<> upload(Slot slot, const abi::PortInit& init) override {
    return words_.upload(slot, init);
  }

  void read_written(Slot slot) override { hand_over_.read_written(slot); }

  Result<> allocate_output(Slot slot, std::size_t sites) override {
    return hand_over_.allocate_output(slot, sites, given_alone(slot));
  }

  bool written_present(Slot slot) const override { return hand_over_.written_present(slot); }

  Sample written_leaf(Slot slot, std::size_t leaf) const override {
    return hand_over_.written_leaf(slot, leaf);
  }

  /// A field written over the planes that the host gave is that value, as it now holds.
  Value take_field(Slot slot, const IndexSpace& box) override {
    if (hand_over_.wrote_given(slot)) return given_value(slot);
    return hand_over_.take_field(slot, box);
  }

  Layout layout_;
  KernelModule module_;
  Words words_;
  HandOver hand_over_;
  Runs runs_;
};

}  // namespace

Result<> accept(Realization realization, engine::Purpose purpose) {
  return sorvel::kernel::spec::accept(
      realization, Target::Wasm,
      purpose == engine::Purpose::Step ? "an update's batch" : "a hosted node");
}

Result<std::vector<std::uint8_t>> module_of(lower::Unit unit) {
  TRY(lower::prepare(unit, Target::Wasm));
  Layout layout(unit);
  std::vector<BlockRef> tables;
  auto place_table = [&](const Plane& samples) -> Result<Address> {
    tables.push_back(Block::allocate(samples.bytes()));
    if (!tables.back()) return base::fail("out of memory");
    return tables.back()->address();
  };
  return generate(unit, layout, loops_to_share(unit), place_table);
}

Result<std::unique_ptr<engine::Kernel>> build(lower::Unit unit) {
  TRY(lower::prepare(unit, Target::Wasm));
  auto kernel = std::make_unique<WasmKernel>(unit);
  TRY(kernel->compile(unit));
  return kernel;
}

}  // namespace sorvel_jit::wasm
