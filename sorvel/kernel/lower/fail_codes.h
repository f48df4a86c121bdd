// The ways in which a running kernel fails, as the small integers that it reports to its host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvel::kernel::lower {

/// The value of each enumerator is the code that crosses the host boundary.
enum class FailCode : std::uint32_t {
  FieldsDiffer = 2,      ///< Two fields that combine stand over different boxes.
  WriteFit = 3,          ///< A written field does not fit the buffer that the host sized.
  NegativeExtent = 4,    ///< A box has a negative extent.
  MaxIterReached = 5,    ///< A fold would step past its cap.
  RangeSubscript = 6,    ///< A range subscript leaves the field's box.
  MaxIterNegative = 7,   ///< A fold's cap is negative.
  StopsZip = 8,          ///< Stops and values differ in number, or there are none.
  ZeroDivisor = 9,       ///< An Int divisor is zero.
  IntRange = 10,         ///< An Int answer leaves the carrier.
  Ilog2Domain = 11,      ///< `ilog2` of a number below 1.
  FloorRange = 12,       ///< `floor` of a NaN, an infinity or a number beyond the Int carrier.
  ArgEmpty = 13,         ///< `argmin` or `argmax` of no sites.
  NegativePower = 14,    ///< An Int raised to a negative exponent.
  SiteRead = 15,         ///< A site read or a gather outside the field's box.
  SumVariant = 16,       ///< Values of a sum fiber hold different variants.
  SiteWrite = 17,        ///< A site write outside the field's box.
  Absent = 18,           ///< A read of a value that is `none`.
  InexactQuotient = 19,  ///< `Int / Int` stated Real, with an operand that the carrier rounds.
  Singular = 20,         ///< `inv` of a singular matrix.
  ClauseBoxes = 21,      ///< Clause boxes do not tile the header's box.
  ReduceEmpty = 22,      ///< `sum`, `mean`, `min` or `max` of no sites.
  StopsOrder = 23,       ///< Stops that are unordered or not finite.
  TooLarge = 24,         ///< A field that a fused loop never makes could not be held.
  ChannelsZip = 25,      ///< Channels of a colour or a blend that hold different counts.
  /// A field port stands over another box than the one that the unit's own write states, and that
  /// the unit was made for. The evaluator takes that step, and the unit the steps after it.
  UnheldBox = 26,
  SingularSystem = 27,  ///< `solve` of a singular system.
  Refused = 128,        ///< Row 0 of the unit's refusal table. Later rows follow; see `refused`.
};

/// What an engine reports when an `Alloc` cannot be held. It is no `FailCode`: no check states it.
inline constexpr std::uint32_t out_of_memory_code = 1;

constexpr std::uint32_t to_code(FailCode failure) { return static_cast<std::uint32_t>(failure); }

/// The stated refusal in this row of the unit's refusal table.
constexpr FailCode refused(std::size_t row) {
  return static_cast<FailCode>(to_code(FailCode::Refused) + row);
}

/// The failure that a kernel means by `code`. Every code from 128 on is a stated refusal.
std::optional<FailCode> from_code(std::uint32_t code);

/// The fixed sentence of a failure that is not a stated refusal.
std::string_view sentence(FailCode failure);

/// The sentence of any failure of a unit with this refusal table.
std::string sentence(FailCode failure, std::span<const std::string> refusals);

/// The sentence for any code that a run on the CPU reports, `out_of_memory_code` included.
std::string reported_sentence(std::uint32_t code, std::span<const std::string> refusals);

}  // namespace sorvel::kernel::lower
