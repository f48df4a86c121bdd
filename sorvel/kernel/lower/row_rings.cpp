#include "sorvel/kernel/lower/row_rings.h"

#include <algorithm>

#include "sorvel/kernel/lower/int_ranges.h"
#include "sorvel/kernel/lower/sample_bounds.h"
#include "sorvel/kernel/lower/site_checks.h"

namespace sorvel::kernel::lower {

void RowRings::give_up() {
  may_flag_ = false;
  turned_.clear();
  flagged_ = false;
  samples_.reset();
  bounded_planes_.clear();
  decided_by_planes_ = false;
  spans_.clear();
}

/// The span of the exact answer of `a op b`, for `IAdd`, `ISub` or `IMul`, where it cannot leave
/// the carrier.
static std::optional<Span> exact_span(BOp op, const Span& a, const Span& b) {
  MaybeRange range = combined(op, Range{a.least, a.greatest}, Range{b.least, b.greatest});
  if (!range) return std::nullopt;
  return Span{range->least, range->greatest, false, std::nullopt, std::max(a.basis, b.basis)};
}

std::optional<Span> RowRings::span_of(Ex expression) const {
  // The form in place of a remainder is one, as interned, wherever it is written, and is the
  // remainder only where its dividend's span takes the same turns.
  if (auto turned = turned_.find(expression);
      turned != turned_.end() && turns_of(turned->second.remainder) == turned->second.turns) {
    return remainder_span(turned->second.remainder);
  }
  ExNode node = unit_.exprs[expression];
  if (const auto* integer = std::get_if<ex::I>(&node)) {
    return Span{integer->value, integer->value};
  }
  if (const auto* read = std::get_if<ex::R>(&node)) {
    auto found = spans_.find(read->reg);
    return found == spans_.end() ? std::nullopt : std::optional(found->second);
  }
  if (const auto* load = std::get_if<ex::Load>(&node); load && unit_.ty_of(expression) == Ty::Int) {
    auto read = unit_.exprs.as<ex::R>(load->plane);
    if (std::optional<SampleSpan> table = read ? planes_.table(read->reg) : std::nullopt) {
      return Span{table->least, table->greatest};
    }
    std::optional<ex::Port> plane = port_plane(load->plane);
    SampleSpan span = plane ? planes_.assumed(plane->slot, plane->position) : any_sample;
    return Span{span.least, span.greatest, true, plane, plane ? Basis::Planes : Basis::Samples};
  }
  if (const auto* bin = std::get_if<ex::Bin>(&node);
      bin && (bin->op == BOp::IAdd || bin->op == BOp::ISub || bin->op == BOp::IMul)) {
    // The plain operation wraps, so it keeps to the span of its exact answer only where its
    // operands are known to keep to theirs.
    std::optional<Span> a = span_of(bin->left);
    std::optional<Span> b = span_of(bin->right);
    if (!a || !b || a->assumed || b->assumed) return std::nullopt;
    return exact_span(bin->op, *a, *b);
  }
  if (const auto* bin = std::get_if<ex::Bin>(&node); bin && bin->op == BOp::IRem) {
    return remainder_span(*bin);
  }
  if (const auto* sel = std::get_if<ex::Sel>(&node)) {
    std::optional<Span> then = span_of(sel->then);
    std::optional<Span> otherwise = span_of(sel->otherwise);
    if (!then || !otherwise) return std::nullopt;
    return Span{std::min(then->least, otherwise->least),
                std::max(then->greatest, otherwise->greatest), then->assumed || otherwise->assumed,
                std::nullopt, std::max(then->basis, otherwise->basis)};
  }
  return std::nullopt;
}

std::optional<Span> RowRings::remainder_span(const ex::Bin& remainder) const {
  auto divisor = unit_.exprs.as<ex::I>(remainder.right);
  if (!divisor || divisor->carrier_limit) return std::nullopt;
  std::optional<Span> dividend = span_of(remainder.left);
  MaybeRange range = lower::remainder(
      dividend ? MaybeRange(Range{dividend->least, dividend->greatest}) : std::nullopt,
      Range{divisor->value, divisor->value});
  if (!range) return std::nullopt;
  if (!dividend) return Span{range->least, range->greatest};
  return Span{range->least, range->greatest, dividend->assumed, dividend->plane, dividend->basis};
}

Turns RowRings::turns_of(const ex::Bin& remainder) const {
  auto divisor = unit_.exprs.as<ex::I>(remainder.right);
  std::optional<Span> dividend = span_of(remainder.left);
  if (!divisor || divisor->carrier_limit || !dividend) return Turns::Divided;
  return remainder_turns(Range{dividend->least, dividend->greatest}, divisor->value);
}

Ex RowRings::without_division(Ex value, const ex::Bin& remainder) {
  Turns turns = turns_of(remainder);
  if (turns == Turns::Divided || !relies_on(*span_of(remainder.left))) return value;
  if (turns == Turns::None) return remainder.left;
  Ex less = build_.bin(BOp::ISub, remainder.left, remainder.right);
  Ex turned =
      turns == Turns::One
          ? less
          : build_.sel(build_.bin(BOp::IGe, remainder.left, remainder.right), less, remainder.left);
  turned_.insert_or_assign(turned, Turned{remainder, turns});
  return turned;
}

std::optional<ex::Port> RowRings::port_plane(Ex plane) const {
  auto read = unit_.exprs.as<ex::R>(plane);
  const ex::Port* part = read ? ports_.part(read->reg) : nullptr;
  if (!part || part->part != PortPart::Plane) return std::nullopt;
  return *part;
}

void RowRings::keep_span(Reg reg, const std::optional<Span>& span) {
  if (span) {
    spans_[reg] = *span;
  } else {
    spans_.erase(reg);
  }
}

std::optional<Span> RowRings::ring_span(const stmt::Ring& ring) const {
  std::optional<Span> a = span_of(ring.left);
  std::optional<Span> b = span_of(ring.right);
  if (!a || !b) return std::nullopt;
  return exact_span(plain(ring.op), *a, *b);
}

void RowRings::test_plane(const ex::Port& plane) {
  if (!failed_) failed_ = build_.reg("row_failed", Ty::Bool);
  flagged_ = true;
  ex::Port bounded{plane.slot, PortPart::Bounded, plane.position};
  if (std::ranges::find(bounded_planes_, bounded) == bounded_planes_.end()) {
    bounded_planes_.push_back(bounded);
  }
}

bool RowRings::relies_on(const Span& span) {
  if (span.basis == Basis::Known) return true;
  if (span.basis == Basis::Samples || !may_flag_) return false;
  if (span.assumed) {
    if (!span.plane) return false;
    test_plane(*span.plane);
  }
  decided_by_planes_ = true;
  return true;
}

std::optional<bool> RowRings::compared(BOp op, Ex left, Ex right) {
  if (op == BOp::IGt) return compared(BOp::ILt, right, left);
  if (op == BOp::IGe) return compared(BOp::ILe, right, left);
  std::optional<Span> a = span_of(left);
  std::optional<Span> b = span_of(right);
  if (!a || !b) return std::nullopt;
  std::optional<bool> holds;
  if (op == BOp::ILt && (a->greatest < b->least || a->least >= b->greatest)) {
    holds = a->greatest < b->least;
  } else if (op == BOp::ILe && (a->greatest <= b->least || a->least > b->greatest)) {
    holds = a->greatest <= b->least;
  }
  if (!holds || !relies_on(*a) || !relies_on(*b)) return std::nullopt;
  return holds;
}

Ex RowRings::decided(Ex value) {
  ExNode node = unit_.exprs[value];
  if (const auto* sel = std::get_if<ex::Sel>(&node)) {
    auto known = unit_.exprs.as<ex::B>(decided(sel->condition));
    if (!known) return value;
    return known->value ? sel->then : sel->otherwise;
  }
  const auto* bin = std::get_if<ex::Bin>(&node);
  if (!bin) return value;
  if (bin->op == BOp::IRem) return without_division(value, *bin);
  if (bin->op != BOp::And && bin->op != BOp::Or) {
    std::optional<bool> holds = compared(bin->op, bin->left, bin->right);
    return holds ? build_.boolean(*holds) : value;
  }
  // A side that is decided either decides the whole or leaves the other side.
  bool both = bin->op == BOp::And;
  Ex left = decided(bin->left);
  Ex right = decided(bin->right);
  auto known_left = unit_.exprs.as<ex::B>(left);
  auto known_right = unit_.exprs.as<ex::B>(right);
  if ((known_left && known_left->value != both) || (known_right && known_right->value != both)) {
    return build_.boolean(!both);
  }
  if (known_left) return right;
  if (known_right) return left;
  if (left == bin->left && right == bin->right) return value;
  return build_.bin(bin->op, left, right);
}

void RowRings::test_samples(const stmt::Ring& ring, Block& out) {
  for (Ex operand : {ring.left, ring.right}) {
    std::optional<Span> span = span_of(operand);
    if (!span->assumed) continue;
    auto read = unit_.exprs.as<ex::R>(operand);
    if (span->plane) {
      test_plane(*span->plane);
      if (read) spans_[read->reg].assumed = false;
      continue;
    }
    if (!failed_) failed_ = build_.reg("row_failed", Ty::Bool);
    flagged_ = true;
    if (!samples_) samples_ = build_.reg("row_samples", Ty::Int);
    Ex lifted = build_.bin(BOp::IAdd, operand, build_.integer(sample_bound));
    if (ring.guard) lifted = build_.sel(*ring.guard, lifted, build_.integer(0));
    out.push_back(stmt::Assign{*samples_, build_.bin(BOp::IOr, build_.r(*samples_), lifted)});
    // A guarded test holds only where its guard does.
    if (read && !ring.guard) spans_[read->reg].assumed = false;
  }
}

/// A failure of these only stops the run: nothing reads or writes memory by what it rules out.
static bool guards_no_memory(FailCode code) {
  switch (code) {
    case FailCode::ZeroDivisor:
    case FailCode::IntRange:
    case FailCode::Ilog2Domain:
    case FailCode::NegativePower:
    case FailCode::InexactQuotient:
    case FailCode::Refused: return true;
    case FailCode::FieldsDiffer:
    case FailCode::WriteFit:
    case FailCode::NegativeExtent:
    case FailCode::MaxIterReached:
    case FailCode::RangeSubscript:
    case FailCode::MaxIterNegative:
    case FailCode::StopsZip:
    case FailCode::FloorRange:
    case FailCode::ArgEmpty:
    case FailCode::SiteRead:
    case FailCode::SumVariant:
    case FailCode::SiteWrite:
    case FailCode::Absent:
    case FailCode::Singular:
    case FailCode::SingularSystem:
    case FailCode::ClauseBoxes:
    case FailCode::ReduceEmpty:
    case FailCode::StopsOrder:
    case FailCode::TooLarge:
    case FailCode::ChannelsZip:
    case FailCode::UnheldBox: return false;
  }
  // The later rows of the refusal table.
  return to_code(code) > to_code(FailCode::Refused);
}

bool RowRings::flags(const stmt::Check& check, Ex condition) const {
  if (!may_flag_) return false;
  if (guards_no_memory(check.code)) return true;
  if (check.code != FailCode::SiteRead) return false;
  std::optional<SiteCheck> site = site_check(unit_.exprs, condition);
  return site && !site->has_sites;
}

Ex overflows(Builder& build, RingOp op, Ex x, Ex y, Ex wrapped) {
  Ex zero = build.integer(0);
  auto negative = [&](Ex a, Ex b) { return build.bin(BOp::ILt, build.bin(BOp::IAnd, a, b), zero); };
  switch (op) {
    case RingOp::Add:
      return negative(build.bin(BOp::IXor, x, wrapped), build.bin(BOp::IXor, y, wrapped));
    case RingOp::Sub: return negative(build.bin(BOp::IXor, x, y), build.bin(BOp::IXor, x, wrapped));
    case RingOp::Mul: {
      Ex minus_one = build.integer(-1);
      Ex least_by_minus_one = build.bin(BOp::And, build.bin(BOp::IEq, x, minus_one),
                                        build.bin(BOp::IEq, y, build.least_int()));
      Ex divides_back = build.bin(
          BOp::And,
          build.bin(BOp::And, build.bin(BOp::INe, x, zero), build.bin(BOp::INe, x, minus_one)),
          build.bin(BOp::INe, build.bin(BOp::IDiv, wrapped, x), y));
      return build.bin(BOp::Or, least_by_minus_one, divides_back);
    }
  }
  std::unreachable();
}

Ex RowRings::overflows(const stmt::Ring& ring, Ex wrapped) {
  return lower::overflows(build_, ring.op, ring.left, ring.right, wrapped);
}

void RowRings::flag(Ex failure, const std::optional<Ex>& guard, Block& out) {
  if (auto known = guard ? unit_.exprs.as<ex::B>(*guard) : std::nullopt; known && !known->value) {
    return;
  }
  if (guard) failure = build_.bin(BOp::And, failure, *guard);
  if (!failed_) failed_ = build_.reg("row_failed", Ty::Bool);
  out.push_back(stmt::Assign{*failed_, build_.bin(BOp::Or, build_.r(*failed_), failure)});
  flagged_ = true;
}

/// Follows the forms through a block. It learns the facts, or, for the middle, gives the block

void RowRings::record_bounded(const ex::Port& bounded) {
  std::vector<BoundedPlane>& recorded = build_.unit().bounded;
  auto known = std::ranges::find_if(recorded, [&](const BoundedPlane& plane) {
    return plane.slot == bounded.slot && plane.leaf == bounded.position;
  });
  SampleSpan span = planes_.assumed(bounded.slot, bounded.position);
  std::optional<SampleSpan> written = planes_.written(bounded.slot, bounded.position);
  bool written_within = written && span.holds(*written);
  if (known == recorded.end()) {
    recorded.push_back({bounded.slot, bounded.position, span, written_within});
    return;
  }
  if (known->narrowed) return;
  // A plane whose steps keep it in a span of its own is bounded where it lies in both: all that a
  // step writes from it then lies in the kept span, and in this one where that holds wherever the
  // plane lay. Where this one lies in the other, it is the span that both give, and it is kept
  // where it is kept alone.
  bool inside = known->span.holds(span);
  known->span = {std::max(known->span.least, span.least),
                 std::min(known->span.greatest, span.greatest)};
  known->written_within = written_within && (known->written_within || inside);
  known->narrowed = true;
}

void RowRings::open(Block& parts) {
  Ex unbounded = build_.boolean(false);
  for (const ex::Port& bounded : bounded_planes_) {
    record_bounded(bounded);
    unbounded =
        build_.bin(BOp::Or, unbounded,
                   build_.logical_not(build_.port(bounded.slot, bounded.part, bounded.position)));
  }
  parts.push_back(stmt::Let{*failed_, unbounded});
  if (samples_) parts.push_back(stmt::Let{*samples_, build_.integer(0)});
}

Stmt RowRings::where_bounded(Stmt middle) {
  if (!decided_by_planes_) return middle;
  Block bounded;
  bounded.push_back(std::move(middle));
  return stmt::If{build_.logical_not(build_.r(*failed_)), std::move(bounded), {}};
}

void RowRings::close(Block again, Block& parts) {
  if (samples_) {
    // (x + sample_bound), as it wraps, lies in [0, 2 · sample_bound) just where x lies in its
    // span, so no sample left its span where none of these has a bit of 2 · sample_bound or
    // above.
    Ex high_bits = build_.bin(BOp::IAnd, build_.r(*samples_), build_.integer(-2 * sample_bound));
    Ex left = build_.bin(BOp::INe, high_bits, build_.integer(0));
    parts.push_back(stmt::Assign{*failed_, build_.bin(BOp::Or, build_.r(*failed_), left)});
  }
  parts.push_back(stmt::If{build_.r(*failed_), std::move(again), {}});
}

}  // namespace sorvel::kernel::lower
