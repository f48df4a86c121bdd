// The span in which the middle of a row takes each Int sample of a field to lie, and what proves
// that all the samples of a plane lie in it, so that the proof is made once for the plane rather
// than once for each sample that a site reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// Whether a plane that its steps may move out of its span takes one all the same.
enum class Growth : std::uint8_t {
  Refused,   ///< None: a span holds only where the steps keep it.
  Followed,  ///< One, where the unit tells of each plane that it writes whether it lies in it.
};

/// A sample is taken to lie in [−sample_bound, sample_bound), so that a sum of sixteen of them
/// cannot leave the carrier.
constexpr std::int64_t sample_bound = std::int64_t{1} << 59;

/// The span of a sample of which nothing more is known.
constexpr SampleSpan any_sample{-sample_bound, sample_bound - 1};

/// Whether every one of the samples lies in the span.
bool in_span(std::span<const std::int64_t> samples, SampleSpan span);

/// A span that the samples of plane `leaf` of the written field `slot`, or leaf `leaf` of the
/// written single value `slot`, keep over every step: where the plane or the value as read lies in
/// it, so does all that the unit writes to it, whatever the other ports hold. It starts from what a
/// step writes from any plane; where that is no narrower than the carrier, from what it writes that
/// reads none of the plane's samples (or, where its growth is `Followed` and every sample that it
/// writes reads one, from a plane of zeros, of which only an end that stays is told), and each end
/// of that which a step moves goes to the carrier's end. A step that fails writes nothing. None
/// where the unit does not write the plane, writes it otherwise than by storing to its buffer or
/// setting the value, or keeps no span narrower than the carrier. Nothing is known of the plane
/// that a run starts from, so the span holds only of a plane that is tested.
std::optional<SampleSpan> kept_span(const Unit& unit, Slot slot, std::uint32_t leaf, Growth growth);

/// What is known before a unit runs of the Int samples of its planes: those of a constant table,
/// and those that it writes to a written field's plane. It is worked out from the unit as it is
/// made, and tells nothing of later changes to it.
class PlaneSpans {
 public:
  explicit PlaneSpans(const Unit& unit);

  /// The span of the entries of the table that the register names.
  std::optional<SampleSpan> table(Reg reg) const;

  /// The span of every sample that the unit writes to plane `leaf` of the written field `slot`,
  /// where each is a constant, an entry of a table, a sample of that plane as read, a choice
  /// between such values, a remainder by a constant above 0 of any Int, or a sum, difference or
  /// product of such values other than the plane's samples, where no corner of it leaves the
  /// carrier. An arm of a choice that tests a register against a constant reads that register on
  /// its side of the test, as `mod`'s correction of a negative remainder does. It must write the
  /// plane, and only by storing such values to the register of the plane's buffer. So what it
  /// writes lies in the span where the plane that it read did.
  std::optional<SampleSpan> written(Slot slot, std::uint32_t leaf) const;

  /// The span that the middle of a row takes the samples of the plane as read to lie in: that of
  /// what the unit writes to it where that lies in `any_sample`, so that a plane that a step wrote
  /// lies in it with no test, and `any_sample` otherwise.
  SampleSpan assumed(Slot slot, std::uint32_t leaf) const;

 private:
  std::unordered_map<Reg, SampleSpan> tables_;
  std::vector<std::vector<std::optional<SampleSpan>>> written_;  ///< By slot, then leaf.
};

}  // namespace sorvel::kernel::lower
