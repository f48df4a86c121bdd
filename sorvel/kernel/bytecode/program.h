// A kernel unit compiled to bytecode. A `Machine` runs it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "sorvel/kernel/bytecode/instructions.h"
#include "sorvel/kernel/lower/ir.h"
#include "sorvel/value/plane.h"

namespace sorvel::kernel::bytecode {

/// Where the parts of the ports lie among a machine's port words.
class PortWords {
 public:
  PortWords() = default;
  explicit PortWords(const std::vector<lower::PortSlot>& ports);

  std::size_t size() const { return size_; }

  /// The word of a part as read; for `At`, that of its plane.
  std::uint32_t of(lower::Slot slot, Part part, std::size_t position = 0) const {
    const Run& run = runs_[slot.index];
    std::size_t leaves = run.first + fixed_words;
    switch (part) {
      case Part::Present: return run.first + present;
      case Part::OutPresent: return run.first + out_present;
      case Part::Count: return run.first + count;
      case Part::OutCount: return run.first + out_count;
      case Part::Scalar:
      case Part::Bool:
      case Part::Comp:
      case Part::Plane:
      case Part::At: return leaves + position;
      case Part::OutPlane: return leaves + run.leaves + position;
      case Part::Start: return leaves + 2 * run.leaves + position;
      case Part::Ext: return leaves + 2 * run.leaves + run.rank + position;
      case Part::Bounded: return leaves + 2 * run.leaves + 2 * run.rank + position;
      case Part::Spanned: return leaves + 3 * run.leaves + 2 * run.rank + position;
    }
    std::unreachable();
  }

  /// The word that receives a leaf of a written single value.
  std::uint32_t written(lower::Slot slot, std::size_t leaf) const {
    return of(slot, Part::OutPlane, leaf);
  }

 private:
  /// Each port has these words, then its leaves as read and as written, its starts, its extents
  /// whether each plane as read is bounded, and whether each plane written lies in that span.
  enum FixedWord : std::size_t { present, out_present, count, out_count, fixed_words };

  struct Run {
    std::size_t first;
    std::size_t leaves;
    std::size_t rank;
  };

  std::vector<Run> runs_;
  std::size_t size_ = 0;
};

/// The registers that hold a unit's answer when its run has ended.
struct AnswerRegisters {
  struct Leaf {
    Register reg;
    lower::Ty ty;  ///< A plane for a field.
  };
  struct Axis {
    Register start;
    Register extent;
  };

  std::vector<Leaf> leaves;
  std::vector<Axis> box;
  std::optional<Register> present;
};

/// The code that takes many steps in one run, each reading the states as the one before wrote
/// them (see `lower::carried_states`). It holds each leaf of those single states in a register from
/// the first step to the last, where the code of one step reads and writes port words. A step
/// writes each plane of a carried field to another buffer than the one that it reads, and the next
/// step reads that one.
struct StepCode {
  /// One leaf of a carried single state.
  struct State {
    Register held;          ///< As the last step that completed left it.
    Register next;          ///< As the step under way has written it.
    std::uint32_t read;     ///< The port word that the code of one step reads it from,
    std::uint32_t written;  ///< and the one that it writes it to.
  };
  /// One plane of a carried field. Once a step has completed, the next reads the buffer that it
  /// wrote and writes the other of two, the host's buffer and a spare, so that a step that fails
  /// leaves what the last that completed wrote where the next would read it.
  struct Plane {
    lower::Slot slot;
    std::uint32_t leaf;
    std::uint32_t read;     ///< The port word of the plane that a step reads,
    std::uint32_t written;  ///< and that of the buffer that it writes.
    Register spare;         ///< The buffer that the step after next writes.
  };

  std::vector<lower::Slot> carried;  ///< None where a run cannot take steps in one.
  std::vector<State> states;
  std::vector<Plane> planes;
  /// It loads the states, then runs the code of one step, which ends in a `NextStep`.
  std::vector<Ins> code;
};

/// It does not change once compiled, so any number of threads may run it.
struct Program {
  spec::Width width = spec::Width::F64;
  std::vector<lower::PortSlot> ports;
  std::optional<value::Elem> answer_fiber;
  std::vector<std::string> refusals;

  std::vector<Ins> code;
  std::vector<Word> registers;  ///< As a run finds them at first: the constants are in place.
  /// The planes as read whose `Part::Bounded` the code reads, with their spans.
  std::vector<lower::BoundedPlane> bounded;
  std::vector<value::Plane> tables;
  std::vector<ColorOperation> color_operations;
  PortWords port_words;
  AnswerRegisters answer;
  StepCode steps;
  /// The cost of a pass of its costliest shared loop, as `SharedLoops` counts it; 0 when a run
  /// shares none.
  std::uint64_t shared_pass_cost = 0;
  /// What every share repeats of its other loops, for each pass and whatever the run's size, and
  /// whether the passes of a shared loop may differ much in cost (see `SharedLoops`).
  std::uint64_t repeated_pass_cost = 0;
  std::uint64_t repeated_work = 0;
  bool shared_passes_differ = false;
  /// Whether its shares wait for each other (see `SharedLoops::any_waits`).
  bool shares_wait = false;
  /// Whether a `GuardHeld` follows the test of its guard, so that a run of no shares tests the
  /// guard alone (see `SharedLoops::guard_test`).
  bool guard_tested_alone = false;
  /// The instructions that no loop holds (see `weigh_loops`).
  std::uint32_t straight_instructions = 0;
  /// The Int operations checked for overflow that a loop holds.
  std::uint32_t looped_rings = 0;

  /// In slot order.
  std::vector<std::string> port_names() const;
  std::vector<std::string> written_fields() const;

  /// The size of the code, for reports.
  std::size_t bytes() const { return code.size() * sizeof(Ins); }

  /// What the code of a failed run means.
  std::string sentence(std::uint32_t failure) const;
};

}  // namespace sorvel::kernel::bytecode
