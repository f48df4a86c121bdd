#include "sorvel/kernel/lower/index_ranges.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <ranges>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/checked.h"
#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/hulls.h"
#include "sorvel/kernel/lower/int_ranges.h"
#include "sorvel/kernel/lower/range_walk.h"
#include "sorvel/kernel/lower/row_rings.h"
#include "sorvel/kernel/lower/sum_bounds.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {

RangeWalk::RangeWalk(Unit& unit, Narrowing narrowing, IntCarrier carrier, Floors floors,
                     std::unordered_map<Reg, Range> hulls,
                     std::unordered_map<Reg, MaybeRange>* defined)
    : Builder(unit),
      narrowing_(narrowing),
      carrier_(carrier),
      floors_(floors),
      hulls_(std::move(hulls)),
      recorded_(defined),
      sums_(unit, *this) {
  std::unordered_map<Reg, int> writes;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* ring = statement.as<stmt::Ring>();
    bool defines = statement.as<stmt::Let>() || (ring && ring->declare) ||
                   statement.as<stmt::For>() || statement.as<stmt::MapFor>() ||
                   statement.as<stmt::MapBox>() || statement.as<stmt::Floor>();
    if (defines) return;
    for (Reg reg : written(statement)) {
      changed_.insert(reg);
      ++writes[reg];
    }
  });
  std::unordered_map<Reg, int> loop_writes;
  find_carried(unit.body, loop_writes);
  keep_carried(writes, loop_writes);
  // What a fold's `Loop` carries takes the ranges that its passes allow, which are narrower.
  std::erase_if(hulls_, [&](const auto& hull) { return carried_regs_.contains(hull.first); });
  find_local(unit.body, writes);
}

void RangeWalk::narrow(Block& block, bool loop_body) {
  // The statements that stay are moved up over the proven ones as the walk goes, since a block
  // is as long as the document's longest chain.
  SumBounds::Allocations allocations = sums_.allocations(block);
  Guarded guarded;
  std::size_t kept = 0;
  for (std::size_t at = 0; at < block.size(); ++at) {
    Stmt& statement = block[at];
    bool everything = narrowing_ == Narrowing::Everything;
    if (everything) {
      const auto* change = statement.as<stmt::Assign>();
      std::optional<Ex> written =
          change && local_.contains(change->reg) ? std::optional(change->value) : std::nullopt;
      for (Ex* slot : expression_slots(statement)) *slot = rewritten(*slot);
      if (written) keep_local_change(statement, *written);
      if (const auto* ring = statement.as<stmt::Ring>(); ring && ring->declare && exact(*ring)) {
        statement = stmt::Let{ring->reg, bin(plain(ring->op), ring->left, ring->right)};
      }
    }
    sums_.take_in(statement);
    if (const auto* alloc = statement.as<stmt::Alloc>()) {
      forget_worked_out();
      sums_.allocated(alloc->reg, allocations, at);
    }
    learn(statement);
    sums_.enter(statement);
    if (auto* versioned = statement.as<stmt::If>(); versioned && bounds(versioned->condition)) {
      narrow_versions(*versioned);
    } else {
      bool loop = statement.as<stmt::Loop>() != nullptr;
      bool branch = statement.as<stmt::If>() != nullptr;
      bool first = true;
      for (Block* inner : blocks(statement)) {
        if (branch && !first) sums_.otherwise();
        narrow(*inner, loop);
        first = false;
      }
    }
    sums_.leave();
    if (loop_body) guard_past(statement, guarded);
    if (!everything) {
      tell_proven(statement);
    } else if (proven(statement)) {
      continue;
    }
    if (kept != at) block[kept] = std::move(statement);
    ++kept;
  }
  block.erase(block.begin() + static_cast<std::ptrdiff_t>(kept), block.end());
  unguard(guarded);
}

bool RangeWalk::bounds(Ex condition) const {
  if (auto port = exprs().as<ex::Port>(condition)) return port->part == PortPart::Bounded;
  auto both = exprs().as<ex::Bin>(condition);
  return both && both->op == BOp::And && (bounds(both->left) || bounds(both->right));
}

void RangeWalk::take_bounds(Ex condition, std::vector<BoundedPlane>& within) const {
  if (auto both = exprs().as<ex::Bin>(condition); both && both->op == BOp::And) {
    take_bounds(both->left, within);
    take_bounds(both->right, within);
    return;
  }
  auto port = exprs().as<ex::Port>(condition);
  if (!port || port->part != PortPart::Bounded) return;
  for (const BoundedPlane& plane : unit().bounded) {
    if (plane.slot == port->slot && plane.leaf == port->position) within.push_back(plane);
  }
}

void RangeWalk::narrow_versions(stmt::If& versioned) {
  std::size_t before = within_.size();
  take_bounds(versioned.condition, within_);
  forget_worked_out();
  // What the body worked out before the branch from a single value in its span is worked out
  // again from its definitions, as the square of a clock kept below 60 is.
  bool assuming = assuming_;
  assuming_ = assuming_ || std::any_of(within_.begin() + static_cast<std::ptrdiff_t>(before),
                                       within_.end(), [&](const BoundedPlane& plane) {
                                         return !unit().ports[plane.slot.index].is_field();
                                       });
  narrow(versioned.then);
  assuming_ = assuming;
  within_.resize(before);
  forget_worked_out();
  sums_.otherwise();
  narrow(versioned.otherwise);
  forget_worked_out();
}

MaybeRange RangeWalk::bounded_sample(ex::Load load) {
  if (within_.empty()) return std::nullopt;
  std::optional<ex::Port> plane = exprs().as<ex::Port>(load.plane);
  if (auto read = exprs().as<ex::R>(load.plane)) {
    auto value = values_.find(read->reg);
    if (value != values_.end()) plane = exprs().as<ex::Port>(value->second);
  }
  if (!plane || plane->part != PortPart::Plane) return std::nullopt;
  for (const BoundedPlane& bounded : within_) {
    if (bounded.slot == plane->slot && bounded.leaf == plane->position) {
      return Range{bounded.span.least, bounded.span.greatest};
    }
  }
  return std::nullopt;
}

MaybeRange RangeWalk::bounded_value(ex::Port port) {
  if (port.part != PortPart::Scalar && port.part != PortPart::Comp) return std::nullopt;
  for (const BoundedPlane& bounded : within_) {
    if (bounded.slot == port.slot && bounded.leaf == port.position &&
        !unit().ports[port.slot.index].is_field()) {
      return Range{bounded.span.least, bounded.span.greatest};
    }
  }
  return std::nullopt;
}

Unfailing RangeWalk::unfailing() const {
  Unfailing proven;
  for (Ex condition : proven_) {
    if (!unproven_.contains(condition)) proven.checks.insert(condition);
  }
  for (Reg reg : exact_rings_) {
    if (!inexact_rings_.contains(reg)) proven.rings.insert(reg);
  }
  return proven;
}

void RangeWalk::know(Reg reg, MaybeRange range) {
  if (changed_.contains(reg)) return;
  if (recorded_) {
    auto [at, first] = recorded_->try_emplace(reg, range);
    if (!first) at->second = at->second && range ? joined(at->second, range) : std::nullopt;
  }
  if (!defined_.insert(reg).second) forget_worked_out();
  if (range) {
    registers_.insert_or_assign(reg, *range);
  } else {
    registers_.erase(reg);
  }
}

void RangeWalk::find_local(const Block& body, const std::unordered_map<Reg, int>& writes) {
  if (hulls_.empty()) return;
  std::unordered_map<Reg, int> after_definitions;
  RegSet apart;  ///< Those defined from anything else.
  auto from_hull = [&](Ex value) {
    return any_expression(exprs(), value, [&](Ex each) {
      auto read = exprs().as<ex::R>(each);
      return read && hulls_.contains(read->reg);
    });
  };
  auto walk = [&](const Block& block, auto& self) -> void {
    RegSet defined;
    for (const Stmt& statement : block) {
      for (const Block* inner : blocks(statement)) self(*inner, self);
      if (const auto* let = statement.as<stmt::Let>()) {
        defined.insert(let->reg);
        if (!from_hull(let->value)) apart.insert(let->reg);
      }
      if (!statement.as<stmt::Assign>()) continue;
      for (Reg reg : written(statement)) {
        if (defined.contains(reg)) ++after_definitions[reg];
      }
    }
  };
  walk(body, walk);
  for (auto [reg, count] : after_definitions) {
    if (writes.at(reg) == count && !apart.contains(reg) && !carried_regs_.contains(reg) &&
        !hulls_.contains(reg)) {
      local_.insert(reg);
    }
  }
}

void RangeWalk::keep_local_change(Stmt& statement, Ex written) {
  auto& assign = *statement.as<stmt::Assign>();
  if (assign.value != r(assign.reg)) assign.value = written;
}

void RangeWalk::track(Reg reg, MaybeRange range) {
  forget_worked_out();
  defined_.insert(reg);
  if (range) {
    registers_.insert_or_assign(reg, *range);
  } else {
    registers_.erase(reg);
  }
}

void RangeWalk::learn(const Stmt& statement) {
  if (const auto* let = statement.as<stmt::Let>(); let && hulls_.contains(let->reg)) {
    if (recorded_) recorded_->insert_or_assign(let->reg, range(let->value));
    track(let->reg, hulls_.at(let->reg));
    return;
  }
  if (const auto* let = statement.as<stmt::Let>(); let && local_.contains(let->reg)) {
    track(let->reg, range(let->value));
    return;
  }
  if (const auto* assign = statement.as<stmt::Assign>(); assign && local_.contains(assign->reg)) {
    track(assign->reg, range(assign->value));
    return;
  }
  if (const auto* let = statement.as<stmt::Let>(); let && carried_regs_.contains(let->reg)) {
    start_carried(let->reg, range(let->value));
    return;
  }
  if (const auto* loop = statement.as<stmt::Loop>()) carry(*loop);
  if (const auto* let = statement.as<stmt::Let>()) {
    auto copied = exprs().as<ex::R>(let->value);
    MaybeRange sum =
        copied && changed_.contains(copied->reg) ? sums_.held(copied->reg) : std::nullopt;
    know(let->reg, sum ? sum : range(let->value));
    know_truth(let->reg, let->value);
    if (!changed_.contains(let->reg)) values_.insert_or_assign(let->reg, let->value);
    if (auto copied = exprs().as<ex::R>(let->value)) {
      if (auto found = multiples_.find(copied->reg); found != multiples_.end()) {
        multiples_.insert_or_assign(let->reg, found->second);
      }
    }
  }
  if (const auto* ring = statement.as<stmt::Ring>(); ring && ring->declare) {
    MaybeRange left = range(ring->left);
    MaybeRange right = range(ring->right);
    know(ring->reg, left && right ? combined(plain(ring->op), *left, *right) : std::nullopt);
    learn_multiples(*ring);
    if (!changed_.contains(ring->reg)) {
      rings_.insert_or_assign(ring->reg, bin(plain(ring->op), ring->left, ring->right));
    }
  }
  if (const auto* floor = statement.as<stmt::Floor>()) know(floor->reg, floored_real());
  if (const auto* store = statement.as<stmt::Store>()) sums_.stored(*store);
  if (const auto* loop = statement.as<stmt::For>()) know(loop->variable, passes(*loop));
  if (const auto* map = statement.as<stmt::MapFor>()) counted(map->variable, map->count);
  if (const auto* box = statement.as<stmt::MapBox>()) {
    counted(box->site, box->count);
    for (const auto& axis : box->axes) {
      std::optional<std::int64_t> start = folded(axis.range.start);
      std::optional<std::int64_t> extent = folded(axis.range.extent);
      std::optional<std::int64_t> last;
      if (start && extent && *extent > 0) last = base::checked_add(*start, *extent - 1);
      MaybeRange range = last ? MaybeRange(Range{*start, *last}) : std::nullopt;
      know(axis.variable, range);
      know(axis.coordinate, range);
    }
  }
}

MaybeRange RangeWalk::floored_real() const {
  // The greatest double below 2⁶³ is 2⁶³ − 2¹⁰, and a float's lies below it; a floor that fails
  // its check or whose guard is false gives 0.
  if (carrier_ != IntCarrier::SixtyFourBit) return std::nullopt;
  return Range{INT64_MIN, INT64_MAX - 1023};
}

MaybeRange RangeWalk::passes(const stmt::For& loop) {
  std::optional<std::int64_t> lower = folded(loop.lower);
  std::optional<std::int64_t> upper = folded(loop.upper);
  MaybeRange from = lower ? MaybeRange(Range{*lower, *lower}) : range(loop.lower);
  MaybeRange below = upper ? MaybeRange(Range{*upper, *upper}) : range(loop.upper);
  if (!from || !below) return std::nullopt;
  // A loop that makes no pass gives its variable no value, so any range holds for the ranges
  // that registers take where they are defined; the walk that narrows leaves such a loop be.
  if (below->greatest <= from->least) {
    return recorded_ ? MaybeRange(Range{from->least, from->least}) : std::nullopt;
  }
  return Range{from->least, below->greatest - 1};
}

void RangeWalk::forget_worked_out() {
  // Fresh maps, as clearing one wipes every bucket that it ever grew to, and a long body forgets
  // at each register that it defines again.
  ranges_ = decltype(ranges_)();
  rewrites_ = decltype(rewrites_)();
  multiples_ = decltype(multiples_)();
}

void RangeWalk::learn_multiples(const stmt::Ring& ring) {
  if (ring.op != RingOp::Mul || changed_.contains(ring.reg)) return;
  std::optional<std::int64_t> factor = constant(ring.left);
  if (!factor) factor = constant(ring.right);
  if (!factor || *factor == 0 || *factor == 1 || *factor == -1 || *factor == INT64_MIN) return;
  std::int64_t size = std::abs(*factor);
  std::int64_t greatest = INT64_MAX - INT64_MAX % size;
  std::int64_t least = INT64_MIN % size == 0 ? INT64_MIN : -greatest;
  multiples_.insert_or_assign(ring.reg, Multiples{{least, greatest}, ring.guard});
}

MaybeRange RangeWalk::checked_operand(Ex operand, const stmt::Ring& ring) {
  if (auto read = exprs().as<ex::R>(operand)) {
    auto found = multiples_.find(read->reg);
    if (found != multiples_.end() && (!found->second.guard || found->second.guard == ring.guard)) {
      return found->second.range;
    }
  }
  return range(operand);
}

bool RangeWalk::exact(const stmt::Ring& ring) {
  MaybeRange left = checked_operand(ring.left, ring);
  MaybeRange right = checked_operand(ring.right, ring);
  return left && right && combined(plain(ring.op), *left, *right);
}

void RangeWalk::counted(Reg variable, Ex count) {
  std::optional<std::int64_t> sites = folded(count);
  know(variable, sites && *sites > 0 ? MaybeRange(Range{0, *sites - 1}) : std::nullopt);
}

void RangeWalk::know_truth(Reg reg, Ex value) {
  if (changed_.contains(reg)) return;
  if (auto literal = exprs().as<ex::B>(value)) {
    truths_.insert_or_assign(reg, value);
  } else {
    truths_.erase(reg);
  }
}

bool RangeWalk::proven(const Stmt& statement) {
  if (const auto* branch = statement.as<stmt::If>()) {
    auto test = exprs().as<ex::B>(branch->condition);
    bool empty = branch->then.empty() && branch->otherwise.empty();
    return empty || (test && !test->value && branch->otherwise.empty());
  }
  // `flag <- flag or c` where the ranges prove `c` false.
  if (const auto* assign = statement.as<stmt::Assign>()) {
    auto read = exprs().as<ex::R>(assign->value);
    return read && read->reg == assign->reg;
  }
  return proven_check(statement);
}

void RangeWalk::tell_proven(const Stmt& statement) {
  if (const auto* ring = statement.as<stmt::Ring>()) {
    (exact(*ring) ? exact_rings_ : inexact_rings_).insert(ring->reg);
    return;
  }
  const auto* check = statement.as<stmt::Check>();
  if (!check) return;
  bool proven = ended_checks_.contains(&statement) || holds(check->condition) ||
                (check->guard && holds_under(*check->guard, check->condition));
  (proven ? proven_ : unproven_).insert(check->condition);
}

bool RangeWalk::holds_under(Ex guard, Ex condition) {
  std::unordered_map<Ex, MaybeRange> ranges = std::move(ranges_);
  ranges_.clear();
  bool assuming = assuming_;
  assuming_ = true;
  assume(guard, true);
  bool proven = !assumed_.empty() && holds(condition);
  assuming_ = assuming;
  for (auto [reg, range] : assumed_ | std::views::reverse) registers_.insert_or_assign(reg, range);
  assumed_.clear();
  ranges_ = std::move(ranges);
  return proven;
}

void RangeWalk::assume(Ex fact, bool truth) {
  if (auto read = exprs().as<ex::R>(fact)) {
    if (auto found = values_.find(read->reg); found != values_.end()) {
      assume(found->second, truth);
    } else if (auto passing = pass_values_.find(read->reg); passing != pass_values_.end()) {
      assume(passing->second, truth);
    }
    return;
  }
  if (auto node = exprs().as<ex::Not>(fact)) return assume(node->operand, !truth);
  auto node = exprs().as<ex::Bin>(fact);
  if (!node) return;
  if ((node->op == BOp::And && truth) || (node->op == BOp::Or && !truth)) {
    assume(node->left, truth);
    assume(node->right, truth);
    return;
  }
  auto side = exprs().as<ex::R>(node->left);
  MaybeRange other = range(node->right);
  auto known = side ? registers_.find(side->reg) : registers_.end();
  if (known == registers_.end() || !other) return;
  MaybeRange narrowed = known->second;
  if (is_order(node->op)) {
    narrowed = part_where(known->second, truth ? node->op : negated_order(node->op), *other);
  } else if ((node->op == BOp::IEq) == truth && (node->op == BOp::IEq || node->op == BOp::INe)) {
    narrowed = Range{std::max(known->second.least, other->least),
                     std::min(known->second.greatest, other->greatest)};
  } else if ((node->op == BOp::IEq || node->op == BOp::INe) && other->least == other->greatest) {
    narrowed = without_end(known->second, other->least);
  }
  if (!narrowed || narrowed->least > narrowed->greatest) return;
  assumed_.emplace_back(known->first, known->second);
  known->second = *narrowed;
  ranges_.clear();
}

bool RangeWalk::proven_check(const Stmt& statement) {
  const auto* check = statement.as<stmt::Check>();
  if (!check) return false;
  if (ended_checks_.contains(&statement)) return true;
  auto guard = check->guard ? exprs().as<ex::B>(*check->guard) : std::nullopt;
  return holds(check->condition) || (guard && !guard->value);
}

bool RangeWalk::holds(Ex condition) {
  if (auto literal = exprs().as<ex::B>(condition)) return literal->value;
  auto node = exprs().as<ex::Bin>(condition);
  if (!node) return false;
  if (node->op == BOp::And) return holds(node->left) && holds(node->right);
  if (node->op == BOp::Or) return holds(node->left) || holds(node->right);
  std::optional<bool> answer = comparison(*node, false);
  return answer && *answer;
}

std::optional<bool> RangeWalk::comparison(ex::Bin node, bool equal_too) {
  if (info(node.op).operands != Ty::Int || info(node.op).result != Ty::Bool) return std::nullopt;
  MaybeRange left = compared(node.left);
  MaybeRange right = compared(node.right);
  if (!left || !right) return std::nullopt;
  if (std::optional<bool> answer = decided_comparison(node.op, *left, *right, equal_too))
    return answer;
  return by_difference(node);
}

MaybeRange RangeWalk::compared(Ex side) {
  auto literal = exprs().as<ex::I>(side);
  if (!literal || !literal->carrier_limit) return range(side);
  constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t least = std::numeric_limits<std::int32_t>::min();
  return literal->value > 0 ? Range{most, literal->value} : Range{literal->value, least};
}

std::optional<bool> RangeWalk::by_difference(ex::Bin node) {
  auto [left_base, left_offset] = offset_form(node.left);
  auto [right_base, right_offset] = offset_form(node.right);
  if (left_base != right_base || !steady(left_base)) return std::nullopt;
  auto left = Range{left_offset, left_offset};
  auto right = Range{right_offset, right_offset};
  return decided_comparison(node.op, left, right, false);
}

std::pair<Ex, std::int64_t> RangeWalk::offset_form(Ex expression) {
  std::int64_t offset = 0;
  for (;;) {
    if (auto read = exprs().as<ex::R>(expression)) {
      auto found = values_.find(read->reg);
      if (found == values_.end()) break;
      expression = found->second;
      continue;
    }
    auto node = exprs().as<ex::Bin>(expression);
    if (!node || (node->op != BOp::IAdd && node->op != BOp::ISub)) break;
    auto added = exprs().as<ex::I>(node->right);
    bool constant_first = node->op == BOp::IAdd && !added;
    if (constant_first) added = exprs().as<ex::I>(node->left);
    if (!added || added->carrier_limit) break;
    std::optional<std::int64_t> moved = node->op == BOp::IAdd
                                            ? base::checked_add(offset, added->value)
                                            : base::checked_sub(offset, added->value);
    if (!moved) break;
    offset = *moved;
    expression = constant_first ? node->right : node->left;
  }
  return {expression, offset};
}

bool RangeWalk::steady(Ex expression) {
  if (auto read = exprs().as<ex::R>(expression)) return !changed_.contains(read->reg);
  return std::ranges::all_of(operands(exprs()[expression]),
                             [&](Ex operand) { return steady(operand); });
}

MaybeRange RangeWalk::range(Ex expression) {
  if (unit().ty_of(expression) != Ty::Int) return std::nullopt;
  if (auto found = ranges_.find(expression); found != ranges_.end()) return found->second;
  MaybeRange answer = worked_out(expression);
  ranges_.emplace(expression, answer);
  return answer;
}

MaybeRange RangeWalk::worked_out(Ex expression) {
  if (auto literal = exprs().as<ex::I>(expression)) {
    if (literal->carrier_limit) return std::nullopt;
    return Range{literal->value, literal->value};
  }
  if (auto read = exprs().as<ex::R>(expression)) {
    // Under an assumption the registers defined once are worked out again from what they
    // read, a few definitions deep, as a read's coordinate is from the site's.
    if (assuming_ && followed_ < most_followed) {
      auto value = values_.find(read->reg);
      auto ring = rings_.find(read->reg);
      std::optional<Ex> definition = value != values_.end() ? std::optional(value->second)
                                     : ring != rings_.end() ? std::optional(ring->second)
                                                            : std::nullopt;
      if (definition) {
        ++followed_;
        MaybeRange answer = range(*definition);
        --followed_;
        return answer;
      }
    }
    auto found = registers_.find(read->reg);
    return found == registers_.end() ? std::nullopt : MaybeRange(found->second);
  }
  if (auto port = exprs().as<ex::Port>(expression)) return bounded_value(*port);
  if (auto load = exprs().as<ex::Load>(expression)) {
    MaybeRange stored = sums_.loaded(*load);
    if (!stored) stored = bounded_sample(*load);
    return stored ? stored : held_by_carrier();
  }
  if (auto node = exprs().as<ex::Sel>(expression)) {
    std::optional<bool> test = tested(node->condition);
    if (test) return range(*test ? node->then : node->otherwise);
    if (MaybeRange rounded_down = floored(*node)) return rounded_down;
    return joined(arm_range(node->then, node->condition, true),
                  arm_range(node->otherwise, node->condition, false));
  }
  auto node = exprs().as<ex::Bin>(expression);
  if (!node) return std::nullopt;
  MaybeRange left = range(node->left);
  MaybeRange right = range(node->right);
  if (node->op == BOp::IRem || node->op == BOp::URem) return remainder(left, right);
  if (!left || !right) return std::nullopt;
  if (node->op == BOp::IDiv || node->op == BOp::UDiv) return truncated_quotient(*left, *right);
  if (node->op == BOp::IShr) return shifted(*left, *right);
  if (node->op == BOp::IAdd || node->op == BOp::ISub || node->op == BOp::IMul) {
    return combined(node->op, *left, *right);
  }
  return std::nullopt;
}

MaybeRange RangeWalk::floored(ex::Sel node) {
  auto test = exprs().as<ex::Bin>(node.condition);
  auto lowered = exprs().as<ex::Bin>(node.then);
  if (!test || test->op != BOp::ILt || constant(test->right) != 0 || !lowered ||
      lowered->op != BOp::ISub || lowered->left != node.otherwise ||
      constant(lowered->right) != 1) {
    return std::nullopt;
  }
  auto remainder = exprs().as<ex::Bin>(definition(test->left));
  auto quotient = exprs().as<ex::Bin>(definition(node.otherwise));
  if (!remainder || !quotient || remainder->op != BOp::IRem || quotient->op != BOp::IDiv ||
      remainder->left != quotient->left || remainder->right != quotient->right) {
    return std::nullopt;
  }
  MaybeRange dividend = range(quotient->left);
  MaybeRange divisor = range(quotient->right);
  return dividend && divisor ? floored_quotient(*dividend, *divisor) : std::nullopt;
}

Ex RangeWalk::definition(Ex expression) const {
  auto read = exprs().as<ex::R>(expression);
  auto found = read ? values_.find(read->reg) : values_.end();
  return found == values_.end() ? expression : found->second;
}

MaybeRange RangeWalk::held_by_carrier() const {
  if (carrier_ == IntCarrier::Unstated) return std::nullopt;
  return Range{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
}

MaybeRange RangeWalk::arm_range(Ex arm, Ex condition, bool taken) {
  auto test = exprs().as<ex::Bin>(condition);
  if (!test || !is_order(test->op)) return range(arm);
  BOp op = taken ? test->op : negated_order(test->op);
  const std::tuple<Ex, Ex, BOp> sides[] = {{test->left, test->right, op},
                                           {test->right, test->left, flipped_order(op)}};
  for (auto [side, other, order] : sides) {
    MaybeRange side_range = range(side);
    MaybeRange other_range = range(other);
    if (!side_range || !other_range) continue;
    MaybeRange within = part_where(*side_range, order, *other_range);
    if (!within) continue;
    if (arm == side) return within;
    auto shifted = exprs().as<ex::Bin>(arm);
    if (shifted && (shifted->op == BOp::IAdd || shifted->op == BOp::ISub) &&
        shifted->left == side) {
      MaybeRange by = range(shifted->right);
      return by ? combined(shifted->op, *within, *by) : std::nullopt;
    }
  }
  return range(arm);
}

std::optional<bool> RangeWalk::tested(Ex condition) {
  if (auto literal = exprs().as<ex::B>(condition)) return literal->value;
  auto node = exprs().as<ex::Bin>(condition);
  return node ? comparison(*node, false) : std::nullopt;
}

Ex RangeWalk::rewritten(Ex expression) {
  if (auto found = rewrites_.find(expression); found != rewrites_.end()) return found->second;
  if (floors_ == Floors::Shifted && corrects_shifted_floor(expression)) {
    rewrites_.emplace(expression, expression);
    return expression;
  }
  base::SmallVector<Ex, 3> own = operands(exprs()[expression]);
  base::SmallVector<Ex, 3> changed;
  for (Ex operand : own) changed.push_back(rewritten(operand));
  Ex result = std::ranges::equal(own, changed) ? expression : with_operands(expression, changed);
  result = narrowed(result);
  rewrites_.emplace(expression, result);
  return result;
}

Ex RangeWalk::narrowed(Ex expression) {
  if (auto read = exprs().as<ex::R>(expression)) {
    auto found = truths_.find(read->reg);
    return found == truths_.end() ? expression : found->second;
  }
  if (auto node = exprs().as<ex::Bin>(expression)) {
    if (node->op == BOp::IRem) return without_division(expression, *node);
    if (node->op == BOp::IDiv) return unsigned_quotient(expression, *node);
    if (node->op == BOp::And || node->op == BOp::Or) return joined_truth(expression, *node);
    if (exact_wrap_test(expression, *node)) return boolean(false);
    std::optional<bool> answer = comparison(*node, false);
    return answer ? boolean(*answer) : expression;
  }
  if (auto node = exprs().as<ex::Not>(expression)) {
    auto operand = exprs().as<ex::B>(node->operand);
    return operand ? boolean(!operand->value) : expression;
  }
  auto node = exprs().as<ex::Sel>(expression);
  if (!node) return expression;
  if (auto test = exprs().as<ex::B>(node->condition)) {
    return test->value ? node->then : node->otherwise;
  }
  if (auto test = exprs().as<ex::Bin>(node->condition)) {
    bool between_sides = (node->then == test->left && node->otherwise == test->right) ||
                         (node->then == test->right && node->otherwise == test->left);
    if (std::optional<bool> answer = comparison(*test, between_sides)) {
      return *answer ? node->then : node->otherwise;
    }
  }
  return expression;
}

bool RangeWalk::corrects_shifted_floor(Ex expression) const {
  auto choice = exprs().as<ex::Sel>(expression);
  auto test = choice ? exprs().as<ex::Bin>(choice->condition) : std::nullopt;
  if (!test || test->op != BOp::ILt || constant(test->right) != 0) return false;
  auto remainder = exprs().as<ex::Bin>(definition(test->left));
  std::optional<std::int64_t> divisor = remainder ? constant(remainder->right) : std::nullopt;
  return divisor && remainder->op == BOp::IRem && *divisor > 1 &&
         std::has_single_bit(static_cast<std::uint64_t>(*divisor));
}

bool RangeWalk::exact_wrap_test(Ex expression, ex::Bin node) {
  auto signs = exprs().as<ex::Bin>(node.left);
  auto first = signs ? exprs().as<ex::Bin>(signs->left) : std::nullopt;
  auto second = signs ? exprs().as<ex::Bin>(signs->right) : std::nullopt;
  if (node.op != BOp::ILt || !signs || signs->op != BOp::IAnd || !first || !second ||
      first->op != BOp::IXor || second->op != BOp::IXor) {
    return false;
  }
  const std::tuple<RingOp, Ex, Ex> operations[] = {{RingOp::Add, first->left, second->left},
                                                   {RingOp::Sub, first->left, first->right}};
  for (auto [op, x, y] : operations) {
    if (expression != overflows(*this, op, x, y, bin(plain(op), x, y))) continue;
    MaybeRange left = range(x);
    MaybeRange right = range(y);
    return left && right && combined(plain(op), *left, *right);
  }
  return false;
}

Ex RangeWalk::joined_truth(Ex expression, ex::Bin node) {
  bool absorbing = node.op == BOp::Or;
  for (auto [side, other] : {std::pair(node.left, node.right), std::pair(node.right, node.left)}) {
    auto known = exprs().as<ex::B>(side);
    if (known) return known->value == absorbing ? side : other;
  }
  return expression;
}

Ex RangeWalk::without_division(Ex expression, ex::Bin node) {
  MaybeRange dividend = range(node.left);
  std::optional<std::int64_t> divisor = constant(node.right);
  if (!dividend || !divisor) return expression;
  MaybeRange answer = range(expression);
  Ex turned = expression;
  switch (remainder_turns(*dividend, *divisor)) {
    case Turns::Divided: return unsigned_quotient(expression, node);
    case Turns::None: return node.left;
    case Turns::One: turned = bin(BOp::ISub, node.left, node.right); break;
    case Turns::AtMostOne:
      turned = sel(bin(BOp::IGe, node.left, node.right), bin(BOp::ISub, node.left, node.right),
                   node.left);
      break;
  }
  ranges_.insert_or_assign(turned, answer);
  return turned;
}

Ex RangeWalk::unsigned_quotient(Ex expression, ex::Bin node) {
  if (floors_ != Floors::Shifted) return expression;
  MaybeRange dividend = range(node.left);
  std::optional<std::int64_t> divisor = constant(node.right);
  if (!dividend || dividend->least < 0 || !divisor || *divisor < 2 ||
      std::has_single_bit(static_cast<std::uint64_t>(*divisor))) {
    return expression;
  }
  MaybeRange answer = range(expression);
  // A dividend that the ranges keep below 2³² is masked to its low half, which it equals, so that
  // the compiler of the module divides in 32 bits: a quotient by a constant is then a product of
  // 32 bits that vector lanes hold, where one of 64 bits takes a high product that no lane gives.
  constexpr std::int64_t low_half = 0xFFFF'FFFF;
  Ex dividend_form = dividend->greatest <= low_half && *divisor <= low_half
                         ? bin(BOp::IAnd, node.left, integer(low_half))
                         : node.left;
  Ex turned = bin(node.op == BOp::IDiv ? BOp::UDiv : BOp::URem, dividend_form, node.right);
  ranges_.insert_or_assign(turned, answer);
  return turned;
}

namespace {

/// The hull of the values of each register that `Hulls` finds, where the ranges of a walk that
/// does not change the unit know each of them.
std::unordered_map<Reg, Range> hulls(const Unit& unit, IntCarrier carrier, Floors floors) {
  Hulls found(unit);
  std::unordered_map<Reg, Range> hulls;
  if (found.sources().empty()) return hulls;
  // The walk that tells the ranges where registers are defined puts a copy in its cheaper forms,
  // whose registers hold the values of the unit's own.
  std::unordered_map<Reg, MaybeRange> defined;
  Unit copy = unit;
  RangeWalk(copy, Narrowing::Everything, carrier, floors, {}, &defined).narrow(copy.body);
  for (const auto& [reg, sources] : found.sources()) {
    MaybeRange hull = sources.constants;
    bool known = true;
    for (Reg source : sources.registers) {
      auto range = defined.find(source);
      known = known && range != defined.end() && range->second;
      if (known) hull = hull ? joined(hull, range->second) : range->second;
    }
    if (known && hull) hulls.emplace(reg, *hull);
  }
  return hulls;
}

}  // namespace

void index_ranges(Unit& unit, IntCarrier carrier, Floors floors) {
  RangeWalk ranges(unit, Narrowing::Everything, carrier, floors, hulls(unit, carrier, floors));
  ranges.narrow(unit.body);
  ranges.settle_sums(unit.body);
}

Unfailing unfailing(Unit& unit) {
  RangeWalk ranges(unit, Narrowing::Nothing, IntCarrier::Unstated, Floors::AsDecided,
                   hulls(unit, IntCarrier::Unstated, Floors::AsDecided));
  ranges.narrow(unit.body);
  return ranges.unfailing();
}

}  // namespace sorvel::kernel::lower
