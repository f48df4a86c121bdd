#include "sorvel/kernel/lower/sum_bounds.h"

#include <algorithm>
#include <ranges>

#include "base/checked.h"
#include "sorvel/kernel/lower/row_rings.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {

SumBounds::SumBounds(Unit& unit, RangeTable& ranges) : Builder(unit), ranges_(ranges) {
  find_sums(unit.body);
}

void SumBounds::settle(Block& block) {
  // Each definition that the walk met is met again here in the same order, since neither walk
  // moves one past another; where the walk dropped a block that held some, only the sum as a
  // whole tells. So are the additions, each of which tells of itself where the walk met as many.
  std::unordered_map<Reg, std::size_t> definitions;
  std::unordered_map<Reg, std::size_t> additions;
  for_each_statement(block, [&](const Stmt& statement) {
    if (const auto* let = statement.as<stmt::Let>(); let && sums_.contains(let->reg)) {
      ++definitions[let->reg];
    } else if (std::optional<Addition> addition = added(statement)) {
      ++additions[addition->sum];
    }
  });
  RegSet by_addition;
  for (auto& [reg, sum] : sums_) {
    auto found = definitions.find(reg);
    if (found == definitions.end() || found->second != sum.runs.size()) sum.whole_only = true;
    auto counted = additions.find(reg);
    if (!sum.whole_only && counted != additions.end() && counted->second == sum.additions.size()) {
      by_addition.insert(reg);
    }
  }
  definitions.clear();
  additions.clear();
  settle(block, definitions, additions, by_addition);
}

void SumBounds::settle(Block& block, std::unordered_map<Reg, std::size_t>& definitions,
                       std::unordered_map<Reg, std::size_t>& additions, const RegSet& by_addition) {
  for (std::size_t at = 0; at < block.size(); ++at) {
    Stmt& statement = block[at];
    for (Block* inner : blocks(statement)) settle(*inner, definitions, additions, by_addition);
    if (const auto* let = statement.as<stmt::Let>(); let && sums_.contains(let->reg)) {
      ++definitions[let->reg];
      continue;
    }
    std::optional<Addition> addition = added(statement);
    if (!addition) continue;
    std::size_t met = additions[addition->sum]++;
    auto defined = definitions.find(addition->sum);
    if (defined == definitions.end()) continue;
    bool plain = by_addition.contains(addition->sum)
                     ? sums_.at(addition->sum).additions[met]
                     : bounded_run(addition->sum, defined->second - 1);
    if (!plain) continue;
    if (statement.as<stmt::Ring>()) {
      statement = stmt::Assign{addition->sum, bin(BOp::IAdd, r(addition->sum), addition->term)};
    } else if (at + 1 < block.size() && raises_overflow(block[at + 1], *addition)) {
      block.erase(block.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
  }
}

bool SumBounds::bounded(Reg reg) const {
  auto found = sums_.find(reg);
  return found != sums_.end() && found->second.bounded;
}

bool SumBounds::bounded_run(Reg sum, std::size_t run) const {
  const Sum& found = sums_.at(sum);
  if (found.bounded) return true;
  return !found.whole_only && run < found.runs.size() && found.runs[run];
}

/// A checked addition to a register of itself, or, in the middle of a row that raises its flag
/// for it, the plain one; only the first where it is not yet known to be a sum.
std::optional<SumBounds::Addition> SumBounds::added(const Stmt& statement) const {
  if (const auto* ring = statement.as<stmt::Ring>(); ring && !ring->declare) {
    auto read = exprs().as<ex::R>(ring->left);
    if (ring->op != RingOp::Add || !read || read->reg != ring->reg) return std::nullopt;
    return Addition{ring->reg, ring->right};
  }
  const auto* assign = statement.as<stmt::Assign>();
  return assign && sums_.contains(assign->reg) ? plainly_added(*assign) : std::nullopt;
}

std::optional<SumBounds::Addition> SumBounds::plainly_added(const stmt::Assign& assign) const {
  auto node = exprs().as<ex::Bin>(assign.value);
  auto read = node ? exprs().as<ex::R>(node->left) : std::nullopt;
  if (!node || node->op != BOp::IAdd || !read || read->reg != assign.reg) return std::nullopt;
  return Addition{assign.reg, node->right};
}

/// Whether a statement raises the row's flag where `addition`, made plainly just before it, left
/// the carrier.
bool SumBounds::raises_overflow(const Stmt& statement, const Addition& addition) {
  const auto* assign = statement.as<stmt::Assign>();
  auto raised = assign ? exprs().as<ex::Bin>(assign->value) : std::nullopt;
  if (!raised || raised->op != BOp::Or || raised->left != r(assign->reg)) return false;
  Ex wrapped = bin(BOp::IAdd, r(addition.sum), addition.term);
  return raised->right == overflows(*this, RingOp::Add, r(addition.sum), addition.term, wrapped);
}

void SumBounds::find_sums(const Block& body) {
  RegSet defined;
  RegSet others;
  std::vector<const stmt::Assign*> assigned;
  std::unordered_map<Reg, Reg> snapshots;
  for_each_statement(body, [&](const Stmt& statement) {
    if (const auto* let = statement.as<stmt::Let>()) {
      defined.insert(let->reg);
      if (auto copied = exprs().as<ex::R>(let->value)) snapshots.emplace(let->reg, copied->reg);
      return;
    }
    const auto* ring = statement.as<stmt::Ring>();
    if (ring && !ring->declare) {
      if (added(statement)) {
        sums_.try_emplace(ring->reg);
      } else {
        others.insert(ring->reg);
      }
      return;
    }
    if (const auto* assign = statement.as<stmt::Assign>()) {
      assigned.push_back(assign);
      return;
    }
    if (ring || statement.as<stmt::For>() || statement.as<stmt::MapFor>() ||
        statement.as<stmt::MapBox>()) {
      return;
    }
    for (Reg reg : written(statement)) others.insert(reg);
  });
  for (const stmt::Assign* assign : assigned) {
    if (plainly_added(*assign) || restored(*assign, snapshots)) {
      sums_.try_emplace(assign->reg);
    } else {
      others.insert(assign->reg);
    }
  }
  std::erase_if(sums_, [&](const auto& sum) {
    return others.contains(sum.first) || !defined.contains(sum.first);
  });
}

/// Whether an assignment sets a register back to a copy of itself that a `Let` took, as a row
/// whose middle raised its flag starts again from the sum as the row found it: a partial sum
/// already met, which the sum's range holds.
bool SumBounds::restored(const stmt::Assign& assign,
                         const std::unordered_map<Reg, Reg>& snapshots) const {
  auto read = exprs().as<ex::R>(assign.value);
  auto snapshot = read ? snapshots.find(read->reg) : snapshots.end();
  return snapshot != snapshots.end() && snapshot->second == assign.reg;
}

void SumBounds::enter(const Stmt& statement) {
  Entered frame;
  if (const auto* branch = statement.as<stmt::If>()) {
    enter_arms(*branch, frame);
  } else if (!blocks(statement).empty()) {
    for (const auto& [reg, sum] : sums_) {
      frame.met.emplace(reg, std::pair(sum.additions.size(), sum.runs.size()));
    }
    frame.repeats = !statement.as<stmt::If>();
    for (const Block* inner : blocks(statement)) {
      for_each_statement(*inner, [&](const Stmt& each) {
        if (std::optional<Addition> addition = added(each)) ++frame.within[addition->sum];
      });
    }
  }
  frames_.push_back(std::move(frame));
  passes_.push_back(times_run(statement));
  entered_.push_back(entries_++);
}

void SumBounds::enter_arms(const stmt::If& branch, Entered& frame) {
  std::vector<Reg> read;
  regs_in(exprs(), branch.condition, read);
  if (!read.empty() || branch.otherwise.empty()) return;
  frame.branch = true;
  for (const auto& [reg, sum] : sums_) {
    frame.entry.emplace(reg, Standing{sum.range, sum.known, sum.depth, sum.within});
  }
  auto count = [&](const Block& block, bool first) {
    for_each_statement(block, [&](const Stmt& inner) {
      const auto* store = inner.as<stmt::Store>();
      auto plane = store ? exprs().as<ex::R>(store->plane) : std::nullopt;
      if (!plane || !scratches_.contains(plane->reg)) return;
      auto& stores = frame.arm_stores[plane->reg];
      ++(first ? stores.first : stores.second);
    });
  };
  count(branch.then, true);
  count(branch.otherwise, false);
  // The first arm meets none of the second's stores.
  for (auto& [reg, stores] : frame.arm_stores) {
    Scratch& scratch = scratches_.at(reg);
    frame.scratch_entry.emplace(reg, scratch);
    scratch.stores_left -= stores.second;
  }
}

void SumBounds::otherwise() {
  Entered& frame = frames_.back();
  if (!frame.branch || frame.turned) return;
  frame.turned = true;
  for (const auto& [reg, entry] : frame.entry) {
    Sum& sum = sums_.at(reg);
    frame.first_arm.emplace(reg, Standing{sum.range, sum.known, sum.depth, sum.within});
    sum.range = entry.range;
    sum.known = entry.known;
    sum.depth = entry.depth;
    sum.within = entry.within;
  }
  for (const auto& [reg, entry] : frame.scratch_entry) {
    Scratch& scratch = scratches_.at(reg);
    frame.scratch_first_arm.emplace(reg, scratch);
    scratch = entry;
    scratch.stores_left -= frame.arm_stores.at(reg).first;
  }
}

void SumBounds::join_arms(Entered& frame) {
  for (const auto& [reg, entry] : frame.entry) {
    Sum& sum = sums_.at(reg);
    const Standing& first = frame.first_arm.at(reg);
    // A definition in either arm leaves what follows the branch to the sum as a whole.
    bool undefined = first.within == entry.within && sum.within == entry.within;
    sum.known = undefined && first.known && sum.known;
    if (sum.known) sum.range = *joined(first.range, sum.range);
  }
  for (const auto& [reg, first] : frame.scratch_first_arm) {
    Scratch& scratch = scratches_.at(reg);
    if (first.met && scratch.met) {
      scratch.range = joined(first.range, scratch.range);
    } else if (first.met) {
      scratch.range = first.range;
    }
    scratch.met = scratch.met || first.met;
    scratch.bounded = scratch.bounded && first.bounded;
  }
}

void SumBounds::leave() {
  Entered& frame = frames_.back();
  if (frame.branch && frame.turned) join_arms(frame);
  // A later pass adds to what each addition of the loop made to a sum defined before it.
  for (const auto& [reg, met] : frame.met) {
    Sum& sum = sums_.at(reg);
    auto carried = [&](std::size_t at) { return sum.definitions[at] <= met.second; };
    bool unbounded = false;
    for (std::size_t at = met.first; at < sum.additions.size(); ++at) {
      unbounded = unbounded || (carried(at) && !sum.additions[at]);
    }
    for (std::size_t at = met.first; unbounded && at < sum.additions.size(); ++at) {
      if (carried(at)) sum.additions[at] = false;
    }
  }
  frames_.pop_back();
  passes_.pop_back();
  entered_.pop_back();
}

/// How many times at most the blocks of a statement run each time the statement does; none where
/// that is not known.
std::optional<std::int64_t> SumBounds::times_run(const Stmt& statement) {
  if (statement.as<stmt::If>()) return 1;
  if (const auto* loop = statement.as<stmt::For>()) {
    MaybeRange lower = ranges_.range(loop->lower);
    MaybeRange upper = ranges_.range(loop->upper);
    if (!lower || !upper) return std::nullopt;
    std::optional<std::int64_t> span = base::checked_sub(upper->greatest, lower->least);
    return span ? std::optional(std::max<std::int64_t>(*span, 0)) : std::nullopt;
  }
  const auto* map = statement.as<stmt::MapFor>();
  const auto* box = statement.as<stmt::MapBox>();
  if (!map && !box) return std::nullopt;
  MaybeRange sites = ranges_.range(map ? map->count : box->count);
  return sites ? std::optional(std::max<std::int64_t>(sites->greatest, 0)) : std::nullopt;
}

void SumBounds::take_in(const Stmt& statement) {
  if (const auto* let = statement.as<stmt::Let>()) {
    auto found = sums_.find(let->reg);
    if (found == sums_.end()) return;
    MaybeRange start = ranges_.range(let->value);
    Sum& sum = found->second;
    sum.whole_only =
        sum.whole_only ||
        (!sum.runs.empty() && entered_.size() > sum.defined_within.size() &&
         std::equal(sum.defined_within.begin(), sum.defined_within.end(), entered_.begin()));
    sum.range = start.value_or(Range{});
    sum.depth = passes_.size();
    sum.within = entered_;
    sum.defined_within = entered_;
    sum.bounded = sum.bounded && start.has_value();
    sum.runs.push_back(start.has_value());
    sum.known = start.has_value();
    return;
  }
  std::optional<Addition> addition = added(statement);
  auto found = addition ? sums_.find(addition->sum) : sums_.end();
  if (found == sums_.end()) return;
  Sum& sum = found->second;
  bool run = !sum.runs.empty() && sum.runs.back();
  if (!sum.bounded && !run && !sum.known) {
    sum.additions.push_back(false);
    sum.definitions.push_back(sum.runs.size());
    return;
  }
  // An addition outside the block of the sum's latest definition may add to what another
  // definition started.
  bool inside = entered_.size() >= sum.within.size() &&
                std::equal(sum.within.begin(), sum.within.end(), entered_.begin());
  std::optional<std::int64_t> times = 1;
  for (std::size_t at = sum.depth; at < passes_.size() && times; ++at) {
    times = passes_[at] ? base::checked_mul(*times, *passes_[at]) : std::nullopt;
  }
  MaybeRange term = ranges_.range(addition->term);
  std::optional<std::int64_t> least, greatest;
  if (times && term) {
    std::optional<std::int64_t> fallen =
        base::checked_mul(*times, std::min<std::int64_t>(term->least, 0));
    std::optional<std::int64_t> risen =
        base::checked_mul(*times, std::max<std::int64_t>(term->greatest, 0));
    if (fallen) least = base::checked_add(sum.range.least, *fallen);
    if (risen) greatest = base::checked_add(sum.range.greatest, *risen);
  }
  bool bounded = least && greatest;
  if (run) sum.runs.back() = bounded && inside;
  sum.bounded = sum.bounded && bounded;
  sum.known = sum.known && bounded && inside;
  sum.additions.push_back(sum.known);
  sum.definitions.push_back(sum.runs.size());
  if (bounded) sum.range = {*least, *greatest};
}

SumBounds::Allocations SumBounds::allocations(std::span<const Stmt> block) const {
  Allocations allocations;
  std::unordered_map<Reg, Scratch> after;
  for (const Stmt& statement : block) {
    if (const auto* alloc = statement.as<stmt::Alloc>()) after.try_emplace(alloc->reg);
  }
  if (after.empty()) return allocations;
  auto count = [&](const Stmt& statement) {
    const auto* store = statement.as<stmt::Store>();
    if (!store && !statement.as<stmt::Copy>()) return;
    auto plane = store ? exprs().as<ex::R>(store->plane) : std::nullopt;
    auto target = plane ? after.find(plane->reg) : after.end();
    if (target != after.end()) ++target->second.stores_left;
    std::vector<Reg> read;
    for (Ex slot : expressions(statement)) regs_in(exprs(), slot, read);
    for (Reg reg : read) {
      auto escaped = after.find(reg);
      if (escaped != after.end() && escaped != target) escaped->second.bounded = false;
    }
  };
  for (std::size_t at = block.size(); at-- > 0;) {
    const Stmt& statement = block[at];
    if (const auto* alloc = statement.as<stmt::Alloc>()) {
      Scratch scratch = after.at(alloc->reg);
      scratch.bounded &= scratch.stores_left > 0;
      allocations.emplace(at, scratch);
    }
    count(statement);
    for (const Block* inner : blocks(statement)) for_each_statement(*inner, count);
  }
  return allocations;
}

void SumBounds::allocated(Reg plane, const Allocations& allocations, std::size_t at) {
  scratches_.insert_or_assign(plane, allocations.at(at));
}

void SumBounds::stored(const stmt::Store& store) {
  auto plane = exprs().as<ex::R>(store.plane);
  auto found = plane ? scratches_.find(plane->reg) : scratches_.end();
  if (found == scratches_.end()) return;
  Scratch& scratch = found->second;
  MaybeRange value = ranges_.range(store.value);
  if (auto sum = exprs().as<ex::R>(store.value); !value && sum) value = standing(sum->reg);
  scratch.range = scratch.met ? joined(scratch.range, value) : value;
  scratch.met = true;
  scratch.bounded &= scratch.range.has_value();
  --scratch.stores_left;
}

MaybeRange SumBounds::loaded(ex::Load load) const {
  auto plane = exprs().as<ex::R>(load.plane);
  auto found = plane ? scratches_.find(plane->reg) : scratches_.end();
  if (found == scratches_.end() || !found->second.bounded || found->second.stores_left != 0) {
    return std::nullopt;
  }
  return found->second.range;
}

MaybeRange SumBounds::standing(Reg sum) const {
  auto found = sums_.find(sum);
  if (found == sums_.end() || !found->second.bounded || !found->second.known) return std::nullopt;
  const Sum& each = found->second;
  if (entered_.size() < each.within.size() ||
      !std::equal(each.within.begin(), each.within.end(), entered_.begin())) {
    return std::nullopt;
  }
  // Every loop entered since the definition has met each of its additions in this pass, so what
  // the sum holds here is one of the partial sums that its range holds.
  for (std::size_t at = each.within.size(); at < frames_.size(); ++at) {
    const Entered& frame = frames_[at];
    auto met = frame.met.find(sum);
    auto within = frame.within.find(sum);
    std::size_t inside = within == frame.within.end() ? 0 : within->second;
    if (!frame.repeats) continue;
    if (met == frame.met.end() || each.additions.size() - met->second.first != inside) {
      return std::nullopt;
    }
  }
  return each.range;
}

MaybeRange SumBounds::held(Reg sum) const {
  auto found = sums_.find(sum);
  if (found == sums_.end() || !found->second.bounded || !found->second.known ||
      found->second.within != entered_) {
    return std::nullopt;
  }
  return found->second.range;
}

}  // namespace sorvel::kernel::lower
