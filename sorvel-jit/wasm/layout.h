// The words of a run's block in the linear memory, which the host fills and a module reads and
// writes: the ports, then the answer, then the colour helpers' channels, the run's stage and the
// words of a run of many steps, the planes of its carried fields last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sorvel-jit/vocabulary.h"
#include "sorvel/kernel/bytecode/program.h"

namespace sorvel_jit::wasm {

/// Where a word of the run's block starts, in bytes from the block's start.
constexpr std::uint64_t at_word(std::size_t word) { return word * sizeof(std::uint64_t); }

/// Every word is 8 bytes, and a value narrower than that lies in its low bytes: a Real at f32 as
/// an f32, and a Bool as a u32 of 0 or 1.
class Layout {
 public:
  Layout() = default;
  explicit Layout(const lower::Unit& unit);

  /// The words of the ports, as the bytecode machine lays them out.
  const sorvel::kernel::bytecode::PortWords& ports() const { return ports_; }

  /// The carriers of the answer's leaves: a plane's address for a field.
  const std::vector<lower::Ty>& answer_leaves() const { return answer_leaves_; }
  std::size_t answer_axes() const { return answer_axes_; }

  std::size_t answer_leaf(std::size_t leaf) const { return ports_.size() + leaf; }
  std::size_t answer_start(std::size_t axis) const { return after_leaves() + 2 * axis; }
  std::size_t answer_extent(std::size_t axis) const { return answer_start(axis) + 1; }
  std::size_t answer_present() const { return after_leaves() + 2 * answer_axes_; }
  /// Where the colour helpers write their four channels.
  std::size_t color() const { return answer_present() + 1; }
  /// How far the run has gone through its shared loops: 2k + 1 inside the k-th, and 2k + 2 after
  /// it, so that of the failures of the threads that share a run, the one at the least stage and
  /// then the least part comes first in site order.
  std::size_t stage() const { return color() + 4; }
  /// For a module that carries its states from step to step: the most steps that a run takes, of
  /// which it always takes the first, and, as a u32, whether it stops short of a step that writes
  /// what its states hold. The host leaves them at 1 and 0 for a run of one step.
  std::size_t steps() const { return stage() + 1; }
  std::size_t repeat() const { return steps() + 1; }
  /// The steps that the last run completed, which a module that carries its states writes.
  std::size_t taken() const { return repeat() + 1; }
  /// For a module that carries a written field: after a run, the address of the one of the two
  /// buffers of leaf `leaf` of it that the steps write in turn, the plane that they read and the
  /// buffer that the host gave to write, that holds what the last step that completed wrote.
  std::size_t carried_plane(Slot slot, std::size_t leaf) const {
    return taken() + 1 + first_carried_plane_[slot.index] + leaf;
  }
  std::size_t words() const { return taken() + 1 + carried_planes_; }

 private:
  std::size_t after_leaves() const { return ports_.size() + answer_leaves_.size(); }

  sorvel::kernel::bytecode::PortWords ports_;
  std::vector<lower::Ty> answer_leaves_;
  std::size_t answer_axes_ = 0;
  std::vector<std::size_t> first_carried_plane_;  ///< By slot; a word for each written field leaf.
  std::size_t carried_planes_ = 0;
};

}  // namespace sorvel_jit::wasm
