// A unit that one back end has compiled, with the ports that it holds between runs.
//
//     kernel.give(u, field);            // each slot, skipped when it holds that value already
//     kernel.prepare_output(u, box);    // each written field
//     if (kernel.run() == Ending::Completed) next = kernel.take_written(u);
//
// A back end derives from `Kernel`, accepts the work of a `Purpose`, and has a row in the table
// of engine.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sorvel-jit/abi.h"

namespace sorvel_jit::engine {

/// What a unit is for.
enum class Purpose : std::uint8_t {
  Step,    ///< It runs an update's batch.
  Answer,  ///< It answers a cone or a cut.
};

enum class Ending : std::uint8_t {
  Completed,
  GuardFalse,  ///< The step did not fire, and wrote nothing.
};

/// Why a run gave nothing. Every output of it is void.
struct Failure {
  std::string text;
  /// It is a stated limit of the realization, past which the evaluator still computes. After any
  /// failure the host repeats the work on the evaluator, which gives the value or words the failure
  /// as the document wrote it.
  bool is_limit = false;
  /// A field stood over another box than the one that the kernel was made for, as a state does
  /// before the first write that gives it its box. The evaluator takes the step without a word.
  bool is_unheld_box = false;
};

/// What a run took, on a back end that counts it.
struct Executed {
  std::uint64_t instructions = 0;  ///< Over all its shares.
  std::size_t shares = 1;          ///< The threads that it shared its loops out over.
};

/// The instructions of a unit's bytecode, by which the compile of its module is weighed.
struct CodeCounts {
  std::uint32_t straight = 0;      ///< Those that no loop holds.
  std::uint32_t looped = 0;        ///< Those that a loop holds,
  std::uint32_t looped_rings = 0;  ///< and of these, the Int operations checked for overflow.
};

/// For one thread at a time. A value that it has handed out never changes, and may outlive it.
class Kernel {
 public:
  virtual ~Kernel() = default;
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  std::span<const PortSlot> ports() const { return ports_; }
  const PortSlot& port(Slot slot) const { return ports_[slot.index]; }
  Realization realization() const { return realization_; }

  /// Every slot must have been given a value before a run. Giving the one that it holds is free.
  Result<> give(Slot slot, const Value& value) {
    Given& given = given_[slot.index];
    if (!given.value.is_absent() && given.value.is_same(value)) return {};
    if (value.kind() != given.plain) return replace(slot, value);
    given.init = abi::PortInit::plain(value);
    return upload_given(slot, value);
  }

  /// Readies the buffers of a written field for the next run. It is called before every run, after
  /// the slots were given their values, so that the planes of the step before last are free again.
  /// A slot that `takes` another has none.
  Result<> prepare_output(Slot slot, const IndexSpace& box);

  virtual Result<Ending, Failure> run() = 0;

  /// What the host's own measure says the next runs cost, in operations, where it knows more than
  /// the kernel's count of the sites that a run writes, as for a cone that answers a field. A run
  /// shares its sites out over threads by the larger of the two.
  void expect_work(std::uint64_t operations) { expected_work_ = operations; }

  /// How many threads a run that writes so many sites shares its loops out over.
  virtual std::size_t shares_over(std::uint64_t /*sites*/) const { return 1; }

  /// What the last run that completed took, or the last of those that `run_steps` took; none where
  /// the back end does not count it, or before such a run.
  virtual std::optional<Executed> last_run() const { return std::nullopt; }

  /// What a completed step wrote to the port, which may be `none`. Ask once for each run. A slot
  /// that `takes` another gives the value that that one was given for the run, buffers and all.
  Value take_written(Slot slot) {
    Given& given = given_[slot.index];
    if (!given.single) return take_other_written(slot);
    Value written = given.plain == value::ValueKind::Real
                        ? Value::real(written_leaf(slot, 0).as_real())
                        : take_other_written(slot);
    if (reads_written_) given.written = written;
    return written;
  }

  /// Once the writes of the last completed run to `slots` have been committed: where the back end
  /// reads its own writes, each single Real, Int or Bool among them is given, as if by `give`, the
  /// value that `take_written` gave for it.
  void keep_written(std::span<const Slot> slots) {
    if (!reads_written_) return;
    for (Slot slot : slots) {
      Given& given = given_[slot.index];
      if (given.written.is_absent()) continue;
      read_written(slot);
      given.value = std::move(given.written);
    }
  }

  /// Runs up to `most` steps in a row, each reading what the one before wrote to `written`, the
  /// slots that the unit writes, and answers how many completed. It stops short of a step that
  /// fails or finds its guard false, and, when `until_repeat`, of one that writes what the slots
  /// hold; `take_written` then gives the writes of the last step that completed. Nothing where the
  /// back end has no quicker way to do so than running each step apart.
  virtual std::optional<std::uint64_t> run_steps(std::span<const Slot> /*written*/,
                                                 std::uint64_t /*most*/, bool /*until_repeat*/) {
    return std::nullopt;
  }

  /// The answer of a completed cone or cut, which may be `none`. Ask once for each run.
  virtual Value take_answer() = 0;

  /// Of its bytecode; none on another back end.
  virtual CodeCounts bytecode_counts() const { return {}; }

  // Figures for reports.

  /// The size of the code.
  virtual std::size_t bytes() const = 0;

  /// What runs the code, where the target does not say it all: "Vulkan".
  virtual std::optional<std::string> backend_name() const { return std::nullopt; }

  /// How often a field that it reads or writes came with another number of sites than before.
  std::uint32_t refits() const { return refits_; }

  std::chrono::nanoseconds compile_time{};  ///< Lowering included; `engine::compile` sets it.

 protected:
  /// Copies what it needs of the unit.
  explicit Kernel(const lower::Unit& unit);

  /// Makes the slot read `init` from the next run on. `init` stays alive and in place until the
  /// next upload to this slot, so its planes may be borrowed. A field that lies in this back end's
  /// own memory, as one that it wrote does, should be read where it is.
  virtual Result<> upload(Slot slot, const abi::PortInit& init) = 0;

  /// Makes a single Real, Int or Bool slot read from the next run on what the last completed run
  /// wrote to it, as uploading that value would. It is called only where the back end has said
  /// that it does so by `read_own_writes`, which saves a costlier upload.
  virtual void read_written(Slot /*slot*/) {}
  void read_own_writes() { reads_written_ = true; }

  /// Gives a written field a buffer of `sites` samples for each leaf, which overlap nothing that is
  /// read or has been handed out. The number has passed the allocation rule.
  virtual Result<> allocate_output(Slot slot, std::size_t sites) = 0;

  // What a completed step has left.

  /// Asked only of an `optional` slot.
  virtual bool written_present(Slot slot) const = 0;

  /// One leaf of a single value. A Bool leaf may come as a number.
  virtual Sample written_leaf(Slot slot, std::size_t leaf) const = 0;

  /// The buffers themselves, as a field over `box` (see `abi::field_value`, `Plane::adopt` and
  /// `ArrayData::on_device`). Their space may be used again once the last handle has gone.
  virtual Value take_field(Slot slot, const IndexSpace& box) = 0;

  /// Whether the field that the slot was given is held by the host's port and this kernel alone,
  /// in planes that no other handle holds, so that nothing but the host reads it: a run whose
  /// writes the host takes in its place may write over its samples once it has read them.
  bool given_alone(Slot slot) const;

  /// The failure that this unit means by a code of fail_codes.h, on this target.
  Failure failure(std::uint32_t code) const;

  std::uint64_t expected_work() const { return expected_work_; }

  /// What the slot was last given.
  const Value& given_value(Slot slot) const { return given_[slot.index].value; }

 private:
  struct Given {
    Value value;  ///< Absent before the first, and after one that was refused.
    abi::PortInit init;
    Value written;  ///< By the last run, until it is kept; only for a single Real, Int or Bool.
    std::optional<IndexSpace> output_box;
    /// The kind of a value that a single Real, Int or Bool slot takes as it is; `Absent` for any
    /// other slot.
    value::ValueKind plain = value::ValueKind::Absent;
    bool single = false;  ///< It is such a slot, and not `optional`.
  };

  Result<> replace(Slot slot, const Value& value);

  /// Uploads what the slot was last given, which is `value` once that has succeeded.
  Result<> upload_given(Slot slot, const Value& value) {
    Given& given = given_[slot.index];
    Result<> uploaded = upload(slot, given.init);
    given.value = uploaded ? value : Value();
    return uploaded;
  }

  Value take_other_written(Slot slot);

  /// The value that the slot that `slot` takes was given, in the planes that a run writes: as it
  /// is, unless it came in planes of another kind, which the run reads converted.
  Value handed_over(Slot slot) const;

  Realization realization_;
  std::vector<PortSlot> ports_;
  std::vector<std::string> refusals_;
  std::vector<Given> given_;  ///< By slot.
  std::uint32_t refits_ = 0;
  std::uint64_t expected_work_ = 0;
  bool reads_written_ = false;
};

}  // namespace sorvel_jit::engine
