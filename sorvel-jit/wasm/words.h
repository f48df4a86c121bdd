// The block of words that a kernel's runs read their ports from and write to, and the planes of
// the fields that those words point at. A plane is read where it lies in the linear memory, and an
// Int plane is tested once against the span that the module takes its samples to lie in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "sorvel-jit/abi.h"
#include "sorvel-jit/wasm/blocks.h"
#include "sorvel-jit/wasm/layout.h"
#include "sorvel/kernel/lower/sample_bounds.h"

namespace sorvel_jit::wasm {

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

class Words {
 public:
  /// `layout` lays out the words of the unit's runs and `ports` are the kernel's; both outlive
  /// the words.
  Words(const lower::Unit& unit, const Layout& layout, std::span<const PortSlot> ports,
        Width width);

  /// Allocates the words, laid out for a run of one step over absent ports.
  Result<> allocate();

  const Layout& layout() const { return layout_; }
  const Block& block() const { return *block_; }

  template <class T>
  T word(std::size_t index) const {
    T value;
    std::memcpy(&value, block_->data() + at_word(index), sizeof value);
    return value;
  }

  template <class T>
  void set_word(std::size_t index, T value) {
    std::uint64_t whole = 0;
    std::memcpy(&whole, &value, sizeof value);
    std::memcpy(block_->data() + at_word(index), &whole, sizeof whole);
  }

  std::size_t port_word(Slot slot, lower::PortPart part, std::size_t position = 0) const {
    return layout_.ports().of(slot, part, position);
  }

  const SlotWords& slot_words(Slot slot) const { return slots_[slot.index]; }

  Result<> upload(Slot slot, const abi::PortInit& init);

  /// A leaf of a single value, as the module reads it.
  void lay_out(const SlotWords& words, std::size_t leaf, Sample sample);

  /// A completed step wrote `plane` to leaf `leaf` of the field `slot`. Where the unit tells of
  /// what it wrote (`Part::Spanned`), that is known; where its writes are proven to keep to the
  /// span, what it wrote lies in it where the plane that it read did; as the step may have copied
  /// samples of that plane, nothing more is known where it did not.
  void note_written(Slot slot, std::size_t leaf, const Plane& plane);

  /// Joins into these words what a share of a run, in `share`'s words, told of whether what it
  /// stored to each plane lies in the span: the run's stores do where every share's do.
  void join_spans(const Block& share);

  /// Whether the module reads each plane of the field where the host holds it, and not a copy.
  bool reads_as_given(Slot slot) const;

 private:
  /// What the host knows of whether the samples of an Int plane that a module reads lie in the
  /// span that the middle of a row takes them to lie in, which it asks through `Part::Bounded`.
  struct PlaneBound {
    bool read = false;
    lower::SampleSpan span;
    bool written_within = false;  ///< All that a run writes to the plane lies in the span.
    bool followed = false;        ///< A run tells whether what it wrote lies in the span.
    /// The last plane whose answer is known. It is held, so that nothing changes it in place.
    Plane known;
    bool within = false;
  };

  const PortSlot& port(Slot slot) const { return ports_[slot.index]; }
  Carrier carrier(const PortSlot& slot_port, std::size_t leaf) const;
  void find_slot_words();
  void find_bounds_read(const lower::Unit& unit);
  void lay_out_absent(Slot slot);

  /// A plane that this kernel wrote from one in the span, one of which the run that wrote it told
  /// whether it lies in the span, or one that it tested before, is not tested again.
  static bool is_within(PlaneBound& bound, const Plane& plane, Address address, std::size_t count);

  /// A plane that lies in the linear memory in the kind that the module reads is read in place;
  /// any other is copied there.
  Result<Address> place_input(Slot slot, std::size_t leaf, const Plane& plane);

  const Layout& layout_;
  std::span<const PortSlot> ports_;
  Width width_;
  BlockRef block_;
  std::vector<SlotWords> slots_;                 ///< By slot.
  std::vector<std::vector<BlockRef>> inputs_;    ///< By slot and leaf: copies of planes read.
  std::vector<std::vector<PlaneBound>> bounds_;  ///< By slot and leaf.
};

}  // namespace sorvel_jit::wasm
