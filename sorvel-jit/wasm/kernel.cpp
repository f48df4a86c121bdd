#include "sorvel-jit/wasm/kernel.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "base/checked.h"
#include "platform/os/pool.h"
#include "sorvel-jit/shares.h"
#include "sorvel-jit/wasm/blocks.h"
#include "sorvel-jit/wasm/generate.h"
#include "sorvel-jit/wasm/imports.h"
#include "sorvel-jit/wasm/modules.h"
#include "sorvel-jit/wasm/shares.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/sample_bounds.h"
#include "sorvel/kernel/lower/shared_loops.h"
#include "sorvel/value/num.h"

namespace sorvel_jit::wasm {
namespace {

using lower::Ty;
using platform::wasm::Memory;
using value::Leaf;
using value::PlaneKind;
using Part = lower::PortPart;

/// The buffers of one written field, one block for each leaf. A step fills a set that no handed
/// out value still holds.
class Buffers {
 public:
  /// Null when the memory cannot hold them.
  const std::vector<BlockRef>* next(std::size_t leaves, std::size_t bytes) {
    auto fits = [&](const BlockRef& block) { return is_free(block) && block->bytes() >= bytes; };
    for (std::vector<BlockRef>& set : sets_) {
      if (std::ranges::all_of(set, fits)) return current_ = &set;
    }
    std::vector<BlockRef> fresh;
    for (std::size_t leaf = 0; leaf < leaves; ++leaf) {
      fresh.push_back(Block::allocate(bytes));
      if (!fresh.back()) return nullptr;
    }
    // A set that is free but too small is replaced, so that a field that grows holds two sets.
    auto small = std::ranges::find_if(
        sets_, [](const std::vector<BlockRef>& set) { return std::ranges::all_of(set, is_free); });
    if (small != sets_.end()) {
      *small = std::move(fresh);
      return current_ = &*small;
    }
    return current_ = &sets_.emplace_back(std::move(fresh));
  }

  const std::vector<BlockRef>& current() const { return *current_; }

  /// Puts `block` in the current set in place of its leaf `leaf`, and that one in `block`.
  void exchange(std::size_t leaf, BlockRef& block) { std::swap((*current_)[leaf], block); }

 private:
  std::deque<std::vector<BlockRef>> sets_;  ///< Stays in place as it grows.
  std::vector<BlockRef>* current_ = nullptr;
};

/// The loops that a run of the unit shares out: none in a process that runs on one core, nor where
/// a run does too little work ever to be shared. The module then holds no code to take a share, and
/// the optimiser sees each loop's own bounds, which makes both the code and its compile shorter.
lower::SharedLoops loops_to_share(const lower::Unit& unit) {
  if (platform::os::usable_cores() == 1) return {};
  lower::SharedLoops shared = lower::shared_loops(unit, platform::os::least_waited_work());
  if (shared.fixed_work && *shared.fixed_work < platform::os::least_shared_work()) return {};
  return shared;
}

/// The module's `run`, over the linear memory's base.
using RunFunction = std::int32_t (*)(std::byte*, Address, std::int64_t, std::int64_t);

class WasmKernel final : public engine::Kernel {
 public:
  explicit WasmKernel(const lower::Unit& unit)
      : Kernel(unit),
        layout_(unit),
        outputs_(unit.ports.size()),
        inputs_(unit.ports.size()),
        carried_planes_(unit.ports.size()),
        output_sites_(unit.ports.size()),
        bounds_(unit.ports.size()),
        shared_(loops_to_share(unit)),
        pace_(shared_.passes_differ && !shared_.any_waits(), shared_.pass_cost,
              shared_.repeated_pass_cost, shared_.repeated_work) {
    read_own_writes();
    find_bounds_read(unit);
    for (std::size_t index = 0; index < ports().size(); ++index) {
      Slot slot(index);
      const PortSlot& slot_port = port(slot);
      SlotWords& words = slot_words_.emplace_back();
      words.present = port_word(slot, Part::Present);
      words.out_present = port_word(slot, Part::OutPresent);
      if (slot_port.is_field()) continue;
      for (std::size_t leaf = 0; leaf < slot_port.dim(); ++leaf) {
        words.leaves.push_back(port_word(slot, Part::Comp, leaf));
        words.written.push_back(layout_.ports().written(slot, leaf));
        words.carriers.push_back(carrier(slot_port, leaf));
      }
    }
  }

  Result<> compile(const lower::Unit& unit) {
    words_ = Block::allocate(at_word(layout_.words()));
    if (!words_) return base::fail("out of memory");
    std::memset(words_->data(), 0, words_->bytes());
    set_word(layout_.steps(), std::uint64_t{1});
    for (std::size_t slot = 0; slot < ports().size(); ++slot) lay_out_absent(Slot(slot));
    instance_ = TRY(compiled_over(unit, shared_));
    run_ = instance_->function<std::int32_t, Address, std::int64_t, std::int64_t>(run_export);
    carried_ = lower::carried_states(unit);
    if (!carried_.empty() && !shared_.statements.empty()) unshared_unit_ = unit;
    base_ = memory().base();
    return {};
  }

  Result<engine::Ending, engine::Failure> run() override {
    std::uint64_t work = this->work();
    std::size_t shares = pace_.shares(work);
    shared_scratch_.release_all();
    std::int32_t code =
        shares == 1 ? run_alone(work) : run_shared(work, shares, pace_.blocks(shares, work));
    use_scratch(&scratch_);
    if (code == 0) return engine::Ending::Completed;
    if (code == guard_false) return engine::Ending::GuardFalse;
    return std::unexpected(failure(static_cast<std::uint32_t>(code)));
  }

  /// The module of the unit that shares out the loops that `shared` names, its tables placed in
  /// the linear memory.
  Result<std::shared_ptr<const platform::wasm::Instance>> compiled_over(
      const lower::Unit& unit, const lower::SharedLoops& shared) {
    auto place_table = [&](const Plane& samples) -> Result<Address> {
      BlockRef block = Block::allocate(samples.bytes());
      if (!block) return base::fail("out of memory");
      std::memcpy(block->data(), samples.data(), samples.bytes());
      tables_.push_back(block);
      return block->address();
    };
    return compiled(TRY(generate(unit, layout_, shared, place_table)));
  }

  /// What takes a run of many steps, which runs on one thread: where the module shares loops out,
  /// and so takes one step a run, one that shares none, of the same words, compiled at the first
  /// such run; else the module's own. None where it cannot be compiled.
  RunFunction run_alone_steps() {
    if (!unshared_unit_) return run_;
    if (!unshared_) {
      Result<std::shared_ptr<const platform::wasm::Instance>> instance =
          compiled_over(*unshared_unit_, {});
      if (!instance) return nullptr;
      unshared_ = *std::move(instance);
    }
    return unshared_->function<std::int32_t, Address, std::int64_t, std::int64_t>(run_export);
  }

  /// Where the module carries the written states from step to step, it takes the steps in one
  /// run, and the host only reads how many completed. A run that stops at a repeat compares
  /// single states alone.
  std::optional<std::uint64_t> run_steps(std::span<const Slot> written, std::uint64_t most,
                                         bool until_repeat) override {
    if (carried_.empty() || written.size() != carried_.size()) return std::nullopt;
    bool carries_fields =
        std::ranges::any_of(carried_, [&](Slot slot) { return port(slot).is_field(); });
    if (until_repeat && carries_fields) return std::nullopt;
    if (most == 0) return 0;
    auto run_steps = run_alone_steps();
    if (!run_steps) return std::nullopt;
    sorvel::num::Scope rounding(width());
    scratch_.release_all();
    use_scratch(&scratch_);
    if (!ready_carried_planes()) return std::nullopt;
    set_word(layout_.steps(), most);
    set_word(layout_.repeat(), std::uint32_t{until_repeat});
    set_word(layout_.taken(), std::uint64_t{0});
    run_steps(base_, words_->address(), 0, 1);
    set_word(layout_.steps(), std::uint64_t{1});
    set_word(layout_.repeat(), std::uint32_t{0});
    auto taken = word<std::uint64_t>(layout_.taken());
    // A step that did not complete may have left anything where it writes.
    for (Slot slot : written) copy_words(slot, false);
    if (taken > 0) keep_carried_planes();
    return taken;
  }

  Value take_answer() override {
    if (answer_may_be_absent_ && !word<std::uint32_t>(layout_.answer_present())) {
      return Value::none();
    }
    value::Shape shape;
    value::Coords start;
    std::size_t sites = 1;
    for (std::size_t axis = 0; axis < layout_.answer_axes(); ++axis) {
      start.push_back(word<std::int64_t>(layout_.answer_start(axis)));
      shape.push_back(std::max<std::int64_t>(word<std::int64_t>(layout_.answer_extent(axis)), 0));
      sites *= shape.back();
    }
    value::Planes planes;
    std::vector<std::pair<Address, Plane>> taken;
    for (std::size_t leaf = 0; leaf < layout_.answer_leaves().size(); ++leaf) {
      planes.push_back(answer_plane(leaf, sites, taken));
    }
    for (std::size_t leaf = 0; leaf < planes.size(); ++leaf) {
      planes[leaf] =
          planes[leaf].converted(value::plane_kind(answer_fiber_->leaf_at(leaf), width()));
    }
    return Value::array(value::ArrayData::from_planes(std::move(shape), *answer_fiber_,
                                                      std::move(planes), std::move(start)));
  }

  std::size_t bytes() const override { return instance_->code_bytes(); }

  std::size_t shares_over(std::uint64_t sites) const override {
    return engine::shares_for(work_over(sites));
  }

  void set_answer(const lower::Unit& unit) {
    answer_fiber_ = unit.answer_fiber;
    answer_may_be_absent_ = unit.present.has_value();
  }

 private:
  static Memory& memory() { return *Memory::shared().value(); }

  std::uint64_t work() const {
    std::uint64_t sites = 0;
    for (std::uint64_t written : output_sites_) sites += written;
    return work_over(sites);
  }

  /// The operations of a run that writes so many sites, as its shared loops count them, a pass for
  /// each site, or as the host expects; none where it shares no loop.
  std::uint64_t work_over(std::uint64_t sites) const {
    if (shared_.pass_cost == 0) return 0;
    return std::max(base::saturating_mul(sites, shared_.pass_cost), expected_work());
  }

  std::int32_t run_share(std::size_t share, std::size_t shares, Scratch& scratch,
                         const Block& words) {
    // The colour helpers round as the evaluator does at the run's width.
    sorvel::num::Scope rounding(width());
    scratch.release_all();
    use_scratch(&scratch);
    use_shared_scratch(&shared_scratch_);
    return run_(base_, words.address(), static_cast<std::int64_t>(share),
                static_cast<std::int64_t>(shares));
  }

  /// Runs every loop on the calling thread, and times the run for the pace of the next.
  std::int32_t run_alone(std::uint64_t work) {
    std::int32_t code = 0;
    pace_.run_alone(work, [&] {
      code = run_share(0, 1, scratch_, *words_);
      return code == 0;
    });
    return code;
  }

  /// Each block runs over words and scratch of its own; the first over the kernel's, so that
  /// what the run writes to ports lies where a run on one thread leaves it.
  std::int32_t run_shared(std::uint64_t work, std::size_t shares, std::size_t blocks) {
    // A guard that the calling thread can test alone is tested once, before any share is handed
    // out: a run whose guard is false shares nothing.
    if (shared_.guard_test) {
      if (std::int32_t tested = run_share(0, 0, scratch_, *words_); tested != 0) return tested;
    }
    set_word(layout_.stage(), std::uint64_t{0});
    if (!shares_.ready(blocks, *words_)) return run_alone(work);
    endings_.assign(blocks, std::nullopt);
    auto take_block = [&](std::size_t block) {
      const Block& words = block == 0 ? *words_ : shares_.words(block);
      std::int32_t code =
          run_share(block, blocks, block == 0 ? scratch_ : shares_.scratch(block), words);
      if (code == 0) return true;
      std::uint64_t stage;
      std::memcpy(&stage, words.data() + at_word(layout_.stage()), sizeof stage);
      endings_[block] = engine::ShareEnding{code, stage};
      return false;
    };
    // Shares that wait for each other run at once or not at all; where the pool cannot give them
    // a thread each, the run is one thread's.
    if (!pace_.run_shared(work, shares, blocks, shared_.any_waits(), take_block)) {
      return run_alone(work);
    }
    std::optional<engine::ShareEnding> first = engine::first_ending(endings_);
    return first ? first->code : 0;
  }

  Width width() const { return realization().run; }

  template <class T>
  T word(std::size_t index) const {
    T value;
    std::memcpy(&value, words_->data() + at_word(index), sizeof value);
    return value;
  }

  template <class T>
  void set_word(std::size_t index, T value) {
    std::uint64_t whole = 0;
    std::memcpy(&whole, &value, sizeof value);
    std::memcpy(words_->data() + at_word(index), &whole, sizeof whole);
  }

  std::size_t port_word(Slot slot, Part part, std::size_t position = 0) const {
    return layout_.ports().of(slot, part, position);
  }

  void lay_out_absent(Slot slot) {
    const PortSlot& slot_port = port(slot);
    set_word(port_word(slot, Part::Present), std::uint32_t{0});
    set_word(port_word(slot, Part::Count), std::uint64_t{0});
    for (std::size_t axis = 0; axis < slot_port.rank; ++axis) {
      set_word(port_word(slot, Part::Start, axis), std::uint64_t{0});
      set_word(port_word(slot, Part::Ext, axis), std::uint64_t{0});
    }
    // The planes of a field of no sites point at the words themselves, which nothing reads.
    for (std::size_t leaf = 0; leaf < slot_port.dim(); ++leaf) {
      set_word(port_word(slot, Part::Plane, leaf),
               slot_port.is_field() ? words_->address() : std::uint64_t{0});
    }
  }

  /// How a leaf of a single value lies in its word.
  enum class Carrier : std::uint8_t {
    Int,
    Truth,  ///< A u32 of 0 or 1: a single Bool.
    Real64,
    Real32,
    Bool64,  ///< A Bool leaf of any other fiber, as a Real of 0 or 1.
    Bool32,
  };

  /// What a step reads and writes of a slot, found once.
  struct SlotWords {
    std::uint32_t present = 0;
    std::uint32_t out_present = 0;
    std::vector<std::uint32_t> leaves;   ///< Those of a single value, as read.
    std::vector<std::uint32_t> written;  ///< Those of a single value, as written.
    std::vector<Carrier> carriers;       ///< Of those leaves.
  };

  Carrier carrier(const PortSlot& slot_port, std::size_t leaf) const {
    bool narrow = width() == Width::F32;
    if (slot_port.leaves[leaf] == Leaf::Int) return Carrier::Int;
    if (slot_port.is_truth()) return Carrier::Truth;
    if (slot_port.leaves[leaf] == Leaf::Bool) return narrow ? Carrier::Bool32 : Carrier::Bool64;
    return narrow ? Carrier::Real32 : Carrier::Real64;
  }

  /// A leaf of a single value, as the module reads it.
  void lay_out(const SlotWords& words, std::size_t leaf, Sample sample) {
    std::size_t at = words.leaves[leaf];
    switch (words.carriers[leaf]) {
      case Carrier::Int: return set_word(at, sample.as_int());
      case Carrier::Truth: return set_word(at, std::uint32_t{sample.as_bool()});
      case Carrier::Real64: return set_word(at, sample.as<double>());
      case Carrier::Real32: return set_word(at, static_cast<float>(sample.as<double>()));
      case Carrier::Bool64: return set_word(at, sample.as_bool() ? 1.0 : 0.0);
      case Carrier::Bool32: return set_word(at, sample.as_bool() ? 1.0F : 0.0F);
    }
  }

  Result<> upload(Slot slot, const abi::PortInit& init) override {
    if (!init.present()) {
      lay_out_absent(slot);
      return {};
    }
    const SlotWords& words = slot_words_[slot.index];
    set_word(words.present, std::uint32_t{1});
    if (!port(slot).is_field()) {
      for (std::size_t leaf = 0; leaf < words.carriers.size(); ++leaf) {
        lay_out(words, leaf, init.leaf(leaf));
      }
      return {};
    }
    const ArrayData* array = init.array();
    set_word(port_word(slot, Part::Count), std::uint64_t{init.count()});
    for (std::size_t axis = 0; axis < port(slot).rank; ++axis) {
      set_word(port_word(slot, Part::Start, axis), init.start(axis));
      set_word(port_word(slot, Part::Ext, axis), std::uint64_t{init.extent(axis)});
    }
    for (std::size_t leaf = 0; leaf < port(slot).dim(); ++leaf) {
      const Plane& plane = array->planes()[leaf];
      Address address = TRY(place_input(slot, leaf, plane));
      set_word(port_word(slot, Part::Plane, leaf), address);
      if (bounds_[slot.index][leaf].read) {
        bool within = is_within(bounds_[slot.index][leaf], plane, address, init.count());
        set_word(port_word(slot, Part::Bounded, leaf), std::uint32_t{within});
      }
    }
    return {};
  }

  /// What the host knows of whether the samples of an Int plane that a module reads lie in the
  /// span that the middle of a row takes them to lie in, which it asks through `Part::Bounded`.
  struct PlaneBound {
    bool read = false;
    lower::SampleSpan span;
    bool written_within = false;  ///< All that a run writes to the plane lies in the span.
    /// The last plane whose answer is known. It is held, so that nothing changes it in place.
    Plane known;
    bool within = false;
  };

  void find_bounds_read(const lower::Unit& unit) {
    for (std::size_t slot = 0; slot < ports().size(); ++slot) {
      bounds_[slot].resize(port(Slot(slot)).dim());
    }
    lower::PlaneSpans spans(unit);
    for (const lower::BoundedPlane& plane : unit.bounded) {
      PlaneBound& bound = bounds_[plane.slot.index][plane.leaf];
      bound.read = true;
      bound.span = plane.span;
      std::optional<lower::SampleSpan> written = spans.written(plane.slot, plane.leaf);
      bound.written_within = written && plane.span.holds(*written);
    }
  }

  /// A plane that this kernel wrote, or one that it tested before, is not tested again.
  static bool is_within(PlaneBound& bound, const Plane& plane, Address address, std::size_t count) {
    bool known = plane.size() > 0 && bound.known.data() == plane.data() &&
                 bound.known.size() == plane.size();
    if (!known) {
      bound.known = plane;
      bound.within = lower::in_span(
          std::span(reinterpret_cast<const std::int64_t*>(memory().base() + address), count),
          bound.span);
    }
    return bound.within;
  }

  /// The slot was given a value before the run, so it is present already.
  void read_written(Slot slot) override {
    const SlotWords& words = slot_words_[slot.index];
    Carrier carrier = words.carriers[0];
    if (carrier == Carrier::Int || carrier == Carrier::Real64) {
      copy_words(slot, true);
    } else {
      lay_out(words, 0, written_leaf(slot, 0));
    }
  }

  /// Copies a slot of words from where the step writes it to where it reads it, or back.
  void copy_words(Slot slot, bool to_read) {
    const SlotWords& words = slot_words_[slot.index];
    for (std::size_t leaf = 0; leaf < words.leaves.size(); ++leaf) {
      std::byte* read = words_->data() + at_word(words.leaves[leaf]);
      std::byte* written = words_->data() + at_word(words.written[leaf]);
      std::memcpy(to_read ? read : written, to_read ? written : read, sizeof(std::uint64_t));
    }
  }

  /// Gives each leaf of a carried field a spare buffer of the size of its others, which the module
  /// writes in turn with the host's buffer; false where the memory cannot hold them.
  bool ready_carried_planes() {
    for (Slot slot : carried_) {
      if (!port(slot).is_field()) continue;
      std::vector<BlockRef>& planes = carried_planes_[slot.index];
      planes.resize(port(slot).dim());
      std::size_t bytes = output_sites_[slot.index] * widest_sample_bytes(port(slot));
      for (std::size_t leaf = 0; leaf < planes.size(); ++leaf) {
        BlockRef& plane = planes[leaf];
        if (!plane || plane->bytes() < bytes) plane = Block::allocate(bytes);
        if (!plane) return false;
        set_word(layout_.carried_plane(slot, leaf), plane->address());
      }
    }
    return true;
  }

  /// Once a run of many steps has completed one or more, makes the buffer in which the module left
  /// what the last of them wrote to each leaf of a carried field the one that the host takes, and
  /// the other the spare.
  void keep_carried_planes() {
    for (Slot slot : carried_) {
      if (!port(slot).is_field()) continue;
      for (std::size_t leaf = 0; leaf < port(slot).dim(); ++leaf) {
        auto last = word<Address>(layout_.carried_plane(slot, leaf));
        if (last == outputs_[slot.index].current()[leaf]->address()) continue;
        outputs_[slot.index].exchange(leaf, carried_planes_[slot.index][leaf]);
        set_word(port_word(slot, Part::OutPlane, leaf), last);
      }
    }
  }

  /// A plane that lies in the linear memory in the kind that the module reads is read in place;
  /// any other is copied there.
  Result<Address> place_input(Slot slot, std::size_t leaf, const Plane& plane) {
    PlaneKind kind = value::plane_kind(port(slot).leaves[leaf], width());
    if (plane.kind() == kind && plane.size() > 0) {
      if (std::optional<Address> in_place = memory().address_of(plane.data())) return *in_place;
    }
    Plane converted = plane.kind() == kind ? plane : plane.converted(kind);
    std::vector<BlockRef>& copies = inputs_[slot.index];
    copies.resize(port(slot).dim());
    BlockRef& copy = copies[leaf];
    if (!copy || copy->bytes() < converted.bytes()) copy = Block::allocate(converted.bytes());
    if (!copy) return base::fail("out of memory");
    std::memcpy(copy->data(), converted.data(), converted.bytes());
    return copy->address();
  }

  std::size_t sample_bytes(Leaf leaf) const {
    return value::element_bytes(value::plane_kind(leaf, width()));
  }

  /// The bytes of a sample of the port's widest leaf, which each of its buffers is sized by.
  std::size_t widest_sample_bytes(const PortSlot& written) const {
    std::size_t widest = 0;
    for (Leaf leaf : written.leaves) widest = std::max(widest, sample_bytes(leaf));
    return widest;
  }

  Result<> allocate_output(Slot slot, std::size_t sites) override {
    const PortSlot& written = port(slot);
    const std::vector<BlockRef>* set =
        outputs_[slot.index].next(written.dim(), sites * widest_sample_bytes(written));
    if (!set) return base::fail("out of memory");
    output_sites_[slot.index] = sites;
    set_word(port_word(slot, Part::OutCount), std::uint64_t{sites});
    for (std::size_t leaf = 0; leaf < written.dim(); ++leaf) {
      set_word(port_word(slot, Part::OutPlane, leaf), (*set)[leaf]->address());
    }
    return {};
  }

  bool written_present(Slot slot) const override {
    return word<std::uint32_t>(slot_words_[slot.index].out_present) != 0;
  }

  Sample written_leaf(Slot slot, std::size_t leaf) const override {
    const SlotWords& words = slot_words_[slot.index];
    std::size_t at = words.written[leaf];
    switch (words.carriers[leaf]) {
      case Carrier::Int: return Sample::integer(word<std::int64_t>(at));
      case Carrier::Truth: return Sample::boolean(word<std::uint32_t>(at) != 0);
      case Carrier::Real64: return Sample::real(word<double>(at));
      case Carrier::Real32: return Sample::real(word<float>(at));
      case Carrier::Bool64: return Sample::boolean(word<double>(at) != 0);
      case Carrier::Bool32: return Sample::boolean(word<float>(at) != 0);
    }
    base::unreachable("a carrier");
  }

  Value take_field(Slot slot, const IndexSpace& box) override {
    const PortSlot& written = port(slot);
    value::Planes planes;
    for (std::size_t leaf = 0; leaf < written.dim(); ++leaf) {
      planes.push_back(adopt(value::plane_kind(written.leaves[leaf], width()),
                             outputs_[slot.index].current()[leaf], box.count()));
      // What the step wrote lies in the span where the plane that it read did, as the step may
      // have copied samples of that plane.
      PlaneBound& bound = bounds_[slot.index][leaf];
      if (bound.written_within) bound.known = planes.back();
    }
    return abi::field_value(written.fiber, box, std::move(planes));
  }

  /// A scratch plane that the answer names is handed out as it is; any other plane is copied.
  Plane answer_plane(std::size_t leaf, std::size_t sites,
                     std::vector<std::pair<Address, Plane>>& taken) {
    Ty ty = layout_.answer_leaves()[leaf];
    std::size_t at = layout_.answer_leaf(leaf);
    bool of_ints = ty == Ty::Int || ty == Ty::IntPlane;
    PlaneKind kind = value::plane_kind(of_ints ? Leaf::Int : Leaf::Real, width());
    if (!lower::is_plane(ty)) {
      Sample sample = ty == Ty::Int           ? Sample::integer(word<std::int64_t>(at))
                      : ty == Ty::Bool        ? Sample::boolean(word<std::uint32_t>(at) != 0)
                      : width() == Width::F32 ? Sample::real(word<float>(at))
                                              : Sample::real(word<double>(at));
      return Plane::filled(kind, 1, sample);
    }
    auto address = word<Address>(at);
    for (const auto& [earlier, plane] : taken) {
      if (earlier == address) return plane;
    }
    Plane plane;
    BlockRef own = scratch_.take(address);
    if (!own) own = shared_scratch_.take(address);
    if (own) {
      plane = adopt(kind, std::move(own), sites);
    } else {
      plane = value::with_element(kind, [&]<class T>(T) {
        return Plane::copy_of(
            std::span(reinterpret_cast<const T*>(memory().base() + address), sites));
      });
    }
    taken.emplace_back(address, plane);
    return plane;
  }

  Layout layout_;
  std::vector<SlotWords> slot_words_;  ///< By slot.
  BlockRef words_;
  std::vector<BlockRef> tables_;
  std::vector<Buffers> outputs_;               ///< By slot.
  std::vector<std::vector<BlockRef>> inputs_;  ///< By slot and leaf: copies of planes read.
  /// By slot and leaf: the spare buffer that a run of many steps writes in turn with the host's.
  std::vector<std::vector<BlockRef>> carried_planes_;
  Scratch scratch_;
  Shares shares_;
  SharedScratch shared_scratch_;
  std::vector<std::uint64_t> output_sites_;      ///< By slot: those of the last buffers readied.
  std::vector<std::vector<PlaneBound>> bounds_;  ///< By slot and leaf.
  /// By share, how the last shared run ended; kept, so that a warm step allocates nothing.
  std::vector<std::optional<engine::ShareEnding>> endings_;
  lower::SharedLoops shared_;
  engine::Pace pace_;
  std::shared_ptr<const platform::wasm::Instance> instance_;
  RunFunction run_ = nullptr;
  std::byte* base_ = nullptr;
  std::optional<value::Elem> answer_fiber_;
  bool answer_may_be_absent_ = false;
  std::vector<Slot> carried_;  ///< The states that the module carries from step to step.
  /// Where the module carries states and shares loops out: the unit, for a module that shares
  /// none, and that module once a run of many steps has compiled it.
  std::optional<lower::Unit> unshared_unit_;
  std::shared_ptr<const platform::wasm::Instance> unshared_;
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
  kernel->set_answer(unit);
  TRY(kernel->compile(unit));
  return kernel;
}

}  // namespace sorvel_jit::wasm
