// Runs a bytecode program over ports that the host lends it.
//
//     Machine machine(program);
//     machine.bind(u, field);
//     machine.bind_output(u, planes);
//     Result<Ending, std::uint32_t> ending = machine.run();
//
// Keep a machine for as long as its program is in use: once warm, a run allocates nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/result.h"
#include "sorvel/kernel/bytecode/interpreter.h"
#include "sorvel/kernel/bytecode/program.h"
#include "sorvel/kernel/bytecode/scratch.h"
#include "sorvel/value/array.h"

namespace sorvel::kernel::bytecode {

/// For one thread at a time. A binding holds until the next one of its slot; every port starts
/// absent, which for one that is not `optional` means zeros or no sites.
class Machine {
 public:
  /// The program must outlive the machine, and stay where it is.
  explicit Machine(const Program& program);

  /// Gives a slot of one leaf its single value, converted to that leaf.
  void bind(lower::Slot slot, value::Sample value);

  /// Gives a slot a value with its rank and number of leaves. A single value is copied. The planes
  /// of a field are borrowed, so it must stay as it is while it is bound and the machine runs; only
  /// a plane of another kind than `plane_kind` of the slot's leaf is converted to a copy.
  void bind(lower::Slot slot, const value::ArrayData& value);

  void bind_absent(lower::Slot slot);

  /// Gives a written field its buffers, which are borrowed likewise: one for each leaf, all of one
  /// size, each of `plane_kind` of its leaf at the program's width. One that is shared is first
  /// replaced by a copy, so nothing that is read, or has been handed out, is ever written.
  void bind_output(lower::Slot slot, std::span<value::Plane> planes);

  /// A failure is a code for `Program::sentence`. After one, every output is void.
  Result<Ending, std::uint32_t> run();
  /// Runs up to `most` steps in a row, each reading what the one before wrote to the states of
  /// `Program::steps`, which must carry some, and answers how many completed. It stops short of a
  /// step that fails or finds its guard false, and, when `until_repeat`, of one that writes what
  /// those slots hold; they are then written what the last that completed wrote, a carried field
  /// to its buffers, whose box must be that of the field as bound.
  std::uint64_t run_steps(std::uint64_t most, bool until_repeat);

  /// The instructions that the last `run` took, or the last step that `run_steps` completed (see
  /// `RunShare`).
  std::uint64_t instructions() const { return instructions_; }

  /// How a share of a run ended, at what stage, and after how many instructions (see `RunShare`).
  struct ShareEnding {
    Result<Ending, std::uint32_t> ending;
    std::uint64_t stage;
    std::uint64_t instructions;
  };

  /// Tests the guard of a program that can test it alone (`Program::guard_tested_alone`) over the
  /// machine's own registers and port words, and writes nothing: completed where it holds.
  Result<Ending, std::uint32_t> test_guard();

  /// Readies shares 1 to `shares` − 1 of the next run, each with registers, port words and
  /// scratch planes of its own, copied from the machine's as they stand.
  void ready_shares(std::size_t shares);

  /// Runs share `share` of `shares`: share 0 over the machine's own registers and port words, so
  /// that what the run writes lies where `run` leaves it, and any other over its own. Once the
  /// shares are ready, several threads may each run one of them at once.
  ShareEnding run_share(std::size_t share, std::size_t shares);

  // What a completed run has left.

  /// False when an `optional` port was written with `none`; nothing else of it means anything then.
  bool written_present(lower::Slot slot) const;

  /// One leaf of a written single value, as a sample of that leaf.
  value::Sample written(lower::Slot slot, std::size_t leaf = 0) const;

  /// Makes a single Real, Int or Bool slot read what the run wrote to it, as binding `written`
  /// would: a register holds such a value as its port word does.
  void read_written(lower::Slot slot) {
    port_word(slot, Part::Comp) = port_word(slot, Part::OutPlane);
  }

  /// The answer of a cone or a cut, at rank 0 for a single value; none when it is absent. It takes
  /// the scratch planes with it, so ask once for each run, while the ports are still bound.
  std::optional<value::ArrayData> take_answer();

 private:
  Word& port_word(lower::Slot slot, Part part, std::size_t position = 0) {
    return port_words_[program_->port_words.of(slot, part, position)];
  }
  Word port_word(lower::Slot slot, Part part, std::size_t position = 0) const {
    return port_words_[program_->port_words.of(slot, part, position)];
  }

  void lay_out(lower::Slot slot, std::size_t leaf, value::Sample sample);
  /// Gives each plane of a carried field a spare buffer of the size of its buffer as bound.
  void ready_spares();
  /// Leaves in each carried field's buffers what the last step that completed wrote, and binds
  /// its planes as they were before the steps.
  void keep_last_planes(std::span<const Word> read, std::uint64_t completed);
  value::Plane answer_plane(AnswerRegisters::Leaf leaf, std::size_t sites);

  /// What a share of a run other than the first holds of its own.
  struct ShareSpace {
    std::vector<Word> registers;
    std::vector<Word> port_words;
    Scratch scratch;
  };

  const Program* program_;
  std::vector<Word> registers_;
  std::vector<Word> port_words_;
  std::vector<std::vector<value::Plane>> converted_;  ///< By slot and leaf.
  Scratch scratch_;
  SharedScratch shared_scratch_;
  std::deque<ShareSpace> shares_;     ///< From share 1 on; stays in place as it grows.
  std::vector<value::Plane> spares_;  ///< By plane of `StepCode::planes`.
  std::vector<Word> planes_read_;     ///< Likewise: as bound before a run of many steps.
  std::uint64_t instructions_ = 0;
};

}  // namespace sorvel::kernel::bytecode
