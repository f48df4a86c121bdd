#include "sorvel/kernel/lower/fail_codes.h"

#include "base/result.h"

namespace sorvel::kernel::lower {
namespace {

struct FailureRow {
  FailCode failure;
  std::string_view sentence;
};

constexpr FailureRow failures[] = {
    {FailCode::FieldsDiffer, "two fields combine over one box (R:located-field)"},
    {FailCode::WriteFit,
     "a field write must fit the buffer the session sized from the written value's own box"},
    {FailCode::NegativeExtent, "a box's extent must be non-negative"},
    {FailCode::MaxIterReached,
     "`max_iter` reached — iterations spent the stated cap without the driver exhausting or the "
     "guard falsifying"},
    {FailCode::RangeSubscript,
     "a range subscript must select a sub-box of the field's own box (R:located-field)"},
    {FailCode::MaxIterNegative, "`max_iter` must be a non-negative Int"},
    {FailCode::StopsZip, "the stops and the values must zip, with at least one stop"},
    {FailCode::ZeroDivisor, "`div`, `mod` and a division in ℤ must take a nonzero divisor"},
    {FailCode::IntRange,
     "an arithmetic answer in ℤ left the range the kernel's integer carrier holds (R:int-fiber)"},
    {FailCode::Ilog2Domain,
     "`ilog2` must take a positive integer (⌊log₂ a⌋ stands at 1 and above)"},
    {FailCode::FloorRange,
     "`floor` must answer a whole number the kernel's integer carrier holds, and a NaN or an "
     "infinity has no floor (R:int-fiber)"},
    {FailCode::ArgEmpty,
     "`argmin` and `argmax` take a field holding at least one site, a coordinate being one site's"},
    {FailCode::NegativePower,
     "`^` over Int must take an exponent of 0 or greater (a negative power leaves ℤ)"},
    {FailCode::SiteRead,
     "a site read must name a coordinate inside the field's own box (R:located-field)"},
    {FailCode::SumVariant,
     "an operation over a sum is the active variant's, and these values hold different variants "
     "(R:sum-fiber)"},
    {FailCode::SiteWrite,
     "a site write must name a site inside the field's own box (R:product-fit)"},
    {FailCode::Absent,
     "a read of a value that is absent — a port stated `T|None` holding `none` (R:absence-value)"},
    {FailCode::InexactQuotient,
     "a stated `Real` over `Int / Int` divides in ℝ, and both whole numbers must be ones the run's "
     "floating carrier holds exactly — past that the quotient and the exact fraction rounded once "
     "are two numbers (R:rational-fiber)"},
    {FailCode::Singular,
     "`inv`: this matrix is singular — invertibility is data-dependent, so the refusal lives at "
     "the value rather than in the fiber grammar (R:failure-modes, R:group-fiber)"},
    {FailCode::SingularSystem,
     "`solve`: this system is singular — invertibility is data-dependent, so the refusal lives at "
     "the value (R:failure-modes, R:group-fiber)"},
    {FailCode::ClauseBoxes,
     "the clause boxes must lie in the header's box, be disjoint and cover it "
     "(R:clause-comprehension)"},
    {FailCode::ReduceEmpty,
     "`sum`, `mean`, `min` and `max` take a field holding at least one site, and this one is an "
     "empty array"},
    {FailCode::StopsOrder,
     "the stops must be finite and ordered — sort them, and the values with them"},
    {FailCode::TooLarge, "this field is too large for this machine's memory"},
    {FailCode::ChannelsZip, "each channel must give one value apiece or one for all"},
    {FailCode::UnheldBox, "the field stands over another box than the one its kernel was made for"},
};

const FailureRow* row_of(std::uint32_t code) {
  for (const FailureRow& row : failures) {
    if (to_code(row.failure) == code) return &row;
  }
  return nullptr;
}

}  // namespace

std::optional<FailCode> from_code(std::uint32_t code) {
  if (code < to_code(FailCode::Refused) && !row_of(code)) return std::nullopt;
  return static_cast<FailCode>(code);
}

std::string_view sentence(FailCode failure) {
  const FailureRow* row = row_of(to_code(failure));
  if (!row) base::unreachable("a stated refusal has its sentence in its unit");
  return row->sentence;
}

std::string sentence(FailCode failure, std::span<const std::string> refusals) {
  if (failure < FailCode::Refused) return std::string(sentence(failure));
  std::size_t row = to_code(failure) - to_code(FailCode::Refused);
  if (row < refusals.size()) return refusals[row];
  return base::format("a stated refusal, whose message is not in this unit's table (row {})", row);
}

std::string reported_sentence(std::uint32_t code, std::span<const std::string> refusals) {
  if (code == out_of_memory_code) return "out of memory";
  if (std::optional<FailCode> failure = from_code(code)) return sentence(*failure, refusals);
  return base::format("the realization reported code {}", code);
}

}  // namespace sorvel::kernel::lower
