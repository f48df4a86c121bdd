// What a kernel hands over of a completed run: the buffers that its written fields were computed
// into, the single values that it wrote, and its answer; and, for a run of many steps, the spare
// buffers that the module writes in turn with those that it wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/function_ref.h"
#include "sorvel-jit/wasm/blocks.h"
#include "sorvel-jit/wasm/buffers.h"
#include "sorvel-jit/wasm/layout.h"
#include "sorvel-jit/wasm/shares.h"
#include "sorvel-jit/wasm/words.h"

namespace sorvel_jit::wasm {

class HandOver {
 public:
  /// `layout`, `words`, the kernel's `ports` and the `carried` states of its module outlive this.
  HandOver(const lower::Unit& unit, const Layout& layout, Words& words,
           std::span<const PortSlot> ports, Width width, std::span<const Slot> carried);

  /// Readies the buffers of a written field. Those of one that the unit writes in place hold the
  /// field as given: they are its very planes where the host holds it `alone` (see
  /// `engine::Kernel::given_alone`) and this kernel wrote them, or where the kernel reads them
  /// where the host holds them, over as many sites; and a copy of them otherwise.
  Result<> allocate_output(Slot slot, std::size_t sites, bool alone);

  /// Whether the last run wrote the field in the planes that the host gave it, which then hold the
  /// field as written.
  bool wrote_given(Slot slot) const { return wrote_given_[slot.index]; }

  /// The sites of every written field, as its buffers were last readied.
  std::uint64_t sites_written() const;

  bool written_present(Slot slot) const;
  Sample written_leaf(Slot slot, std::size_t leaf) const;

  /// The slot was given a value before the run, so it is present already.
  void read_written(Slot slot);

  /// Copies a slot of words from where the step writes it to where it reads it, or back.
  void copy_words(Slot slot, bool to_read);

  Value take_field(Slot slot, const IndexSpace& box);

  /// The answer of a completed run, whose planes that lie in its scratch are taken out of it.
  Value take_answer(Scratch& scratch, SharedScratch& shared_scratch);

  /// Whether a state that the module carries from step to step is a field.
  bool carries_fields() const;

  /// Whether a run of many steps may write over the plane that it reads of each leaf of a carried
  /// field, and so write that plane and its written buffer in turn: where each is a buffer that
  /// this kernel wrote in a run before, in a field that the host holds `alone` (see
  /// `engine::Kernel::given_alone`), whose writes it takes in that field's place.
  bool may_write_over_read(base::FunctionRef<bool(Slot)> alone);

  /// Once a run of one step has completed, makes the runs that follow read the buffer that it wrote
  /// to each leaf of a carried field, and write a spare of the size of its others in turn with it;
  /// false where the memory cannot hold the spares.
  bool read_written_planes();

  /// Makes the runs read each carried field's planes where the host gave them again.
  void read_given_planes();

  /// Once a run of many steps has completed one or more, makes the buffer in which the module left
  /// what the last of them wrote to each leaf of a carried field the one that the host takes, and
  /// puts the buffer that it replaces where that one was.
  void keep_carried_planes();

 private:
  const PortSlot& port(Slot slot) const { return ports_[slot.index]; }

  std::size_t sample_bytes(value::Leaf leaf) const;

  /// The addresses of the planes that the slot was given, by leaf.
  std::vector<Address> given_planes(Slot slot) const;

  /// Copies the samples that the slot was given into the buffers of `set`, which hold `sites`.
  void copy_given(Slot slot, const std::vector<BlockRef>& set, std::size_t sites) const;

  /// The bytes of a sample of the port's widest leaf, which each of its buffers is sized by.
  std::size_t widest_sample_bytes(const PortSlot& written) const;

  /// A scratch plane that the answer names is handed out as it is; any other plane is copied.
  Plane answer_plane(std::size_t leaf, std::size_t sites,
                     std::vector<std::pair<Address, Plane>>& taken, Scratch& scratch,
                     SharedScratch& shared_scratch);

  const Layout& layout_;
  Words& words_;
  std::span<const PortSlot> ports_;
  Width width_;
  std::span<const Slot> carried_;
  std::vector<Buffers> outputs_;             ///< By slot.
  std::vector<std::uint64_t> output_sites_;  ///< By slot: those of the last buffers readied.
  std::vector<bool> wrote_given_;            ///< By slot: see `wrote_given`.
  /// By slot and leaf: the spare buffer that a run of many steps writes in turn with the buffer
  /// that its first step wrote, where it may not write over the plane that it read.
  std::vector<std::vector<BlockRef>> carried_planes_;
  /// By slot and leaf: the planes of the carried fields as the host gave them, while a run of many
  /// steps reads others.
  std::vector<std::vector<Address>> given_planes_;
  std::optional<value::Elem> answer_fiber_;
  bool answer_may_be_absent_ = false;
};

}  // namespace sorvel_jit::wasm
