#include "sorvel/kernel/lower/site_loops.h"

#include <algorithm>

#include "base/memory.h"

namespace sorvel::kernel::lower {

std::optional<Producer> producer_of(Builder& build, Stmt& statement) {
  if (auto* map = statement.as<stmt::MapFor>()) {
    return Producer{build.r(map->variable), map->count, &map->body};
  }
  if (auto* map = statement.as<stmt::MapBox>()) {
    return Producer{build.r(map->site), map->count, &map->body};
  }
  return std::nullopt;
}

SiteLoops::SiteLoops(Unit& unit) : Builder(unit) {
  if (unit.answer) {
    for (Ex plane : answer_planes(*unit.answer)) regs_in(exprs(), plane, answered_);
  }
  if (unit.present) regs_in(exprs(), *unit.present, answered_);
  learn_definitions();
}

std::vector<Ex> SiteLoops::answer_planes(const Val& answer) {
  if (const auto* field = std::get_if<val::Field>(&answer)) return field->planes;
  return {};
}

void SiteLoops::learn_definitions() {
  std::vector<int> writes(unit().registers.size());    // By register.
  std::vector<bool> changed(unit().registers.size());  // By register.
  for_each_statement(unit().body, [&](const Stmt& statement) {
    const auto* let = statement.as<stmt::Let>();
    for (Reg reg : written(statement)) {
      ++writes[reg.index];
      if (!let) changed[reg.index] = true;
    }
  });
  definitions_.clear();
  std::vector<Reg> read;
  for_each_statement(unit().body, [&](const Stmt& statement) {
    const auto* let = statement.as<stmt::Let>();
    if (!let || writes[let->reg.index] != 1) return;
    read.clear();
    regs_in(exprs(), let->value, read);
    if (std::ranges::none_of(read, [&](Reg reg) { return changed[reg.index]; })) {
      definitions_.emplace(let->reg, let->value);
    }
  });
}

Ex SiteLoops::resolved(Ex expression) const {
  while (auto read = exprs().as<ex::R>(expression)) {
    auto found = definitions_.find(read->reg);
    if (found == definitions_.end()) break;
    expression = found->second;
  }
  return expression;
}

bool SiteLoops::mentions(Ex expression, const RegSet& planes) const {
  return any_expression(exprs(), expression, [&](Ex inner) {
    auto read = exprs().as<ex::R>(inner);
    return read && planes.contains(read->reg);
  });
}

bool SiteLoops::mentions(const Stmt& statement, const RegSet& planes) const {
  return any_statement(statement, [&](const Stmt& inner) {
    return std::ranges::any_of(expressions(inner), [&](Ex e) { return mentions(e, planes); });
  });
}

bool SiteLoops::read_only_at(Ex expression, const RegSet& planes, Ex index) const {
  if (auto load = exprs().as<ex::Load>(expression)) {
    auto plane = exprs().as<ex::R>(load->plane);
    if (plane && planes.contains(plane->reg)) return load->index == index;
  }
  if (auto read = exprs().as<ex::R>(expression)) return !planes.contains(read->reg);
  return std::ranges::all_of(operands(exprs()[expression]),
                             [&](Ex operand) { return read_only_at(operand, planes, index); });
}

bool SiteLoops::same_value(Ex one, Ex other) const {
  Ex first = resolved(one);
  Ex second = resolved(other);
  std::optional<std::int64_t> first_constant = constant(first);
  return first == second || (first_constant && first_constant == constant(second));
}

SiteLoops::SiteValues SiteLoops::site_values(const stmt::MapBox& box) const {
  return {box, lets_of(box.body).values};
}

Ex SiteLoops::at_site(Ex expression, const SiteValues& values) const {
  return through(expression, values.lets);
}

bool SiteLoops::at_own_site(Ex index, const SiteValues& values) {
  const stmt::MapBox& box = values.box;
  Ex position = at_site(index, values);
  for (std::size_t a = box.axes.size(); a-- > 1;) {
    auto sum = exprs().as<ex::Bin>(position);
    auto product = sum && sum->op == BOp::IAdd ? exprs().as<ex::Bin>(at_site(sum->left, values))
                                               : std::nullopt;
    if (!product || product->op != BOp::IMul ||
        !same_value(product->right, box.axes[a].range.extent) ||
        !offset_on(sum->right, box.axes[a], values)) {
      return false;
    }
    position = product->left;
  }
  return offset_on(position, box.axes.front(), values);
}

bool SiteLoops::offset_on(Ex offset, const stmt::MapBox::LoopAxis& axis, const SiteValues& values) {
  Ex coordinate = at_site(offset, values);
  auto difference = exprs().as<ex::Bin>(coordinate);
  if (difference && difference->op == BOp::ISub) {
    if (!same_value(difference->right, axis.range.start)) return false;
    coordinate = at_site(difference->left, values);
  } else if (constant(resolved(axis.range.start)) != 0) {
    return false;
  }
  return coordinate == r(axis.variable) || coordinate == r(axis.coordinate);
}

void SiteLoops::read_by_position(Stmt& reader, const RegSet& planes) {
  auto* box = reader.as<stmt::MapBox>();
  if (!box) return;
  SiteValues values = site_values(*box);
  std::unordered_map<Ex, Ex> by_position;
  for_each_statement(box->body, [&](const Stmt& statement) {
    for (Ex expression : expressions(statement)) {
      any_expression(exprs(), expression, [&](Ex inner) {
        auto read = exprs().as<ex::Load>(inner);
        auto plane = read ? exprs().as<ex::R>(read->plane) : std::nullopt;
        if (plane && planes.contains(plane->reg) && at_own_site(read->index, values)) {
          by_position.emplace(inner, load(read->plane, r(box->site)));
        }
        return false;
      });
    }
  });
  if (!by_position.empty()) substitute(box->body, by_position);
}

bool SiteLoops::can_fail(const Stmt& statement) const {
  return any_statement(statement, [&](const Stmt& inner) {
    const auto* check = inner.as<stmt::Check>();
    const auto* ring = inner.as<stmt::Ring>();
    bool proven = (check && proven_.checks.contains(check->condition)) ||
                  (ring && proven_.rings.contains(ring->reg));
    return fails_itself(unit(), inner) && !proven;
  });
}

bool SiteLoops::fails_by_site(const Stmt& loop) const {
  RegSet changing = varying(loop);
  return any_statement(loop, [&](const Stmt& inner) {
    const auto* check = inner.as<stmt::Check>();
    if (!check) return fails_itself(unit(), inner);
    if (check->code == FailCode::SiteRead || check->code == FailCode::TooLarge) return false;
    return std::ranges::any_of(expressions(inner),
                               [&](Ex expression) { return mentions(expression, changing); });
  });
}

RegSet SiteLoops::varying(const Stmt& loop) const {
  RegSet found;
  any_statement(loop, [&](const Stmt& statement) {
    if (statement.as<stmt::Let>()) return false;
    for (Reg reg : written(statement)) found.insert(reg);
    return false;
  });
  any_statement(loop, [&](const Stmt& statement) {
    const auto* let = statement.as<stmt::Let>();
    if (let && (loads(let->value) || mentions(let->value, found))) found.insert(let->reg);
    return false;
  });
  return found;
}

bool SiteLoops::loads(Ex expression) const {
  return any_expression(exprs(), expression,
                        [&](Ex inner) { return exprs().as<ex::Load>(inner).has_value(); });
}

bool SiteLoops::can_fail(const Block& block) const {
  return std::ranges::any_of(block, [&](const Stmt& statement) { return can_fail(statement); });
}

bool SiteLoops::meet(const RegSet& some, const RegSet& others) {
  return std::ranges::any_of(some, [&](Reg reg) { return others.contains(reg); });
}

RegSet SiteLoops::registers(const Stmt& statement) const {
  RegSet found;
  std::vector<Reg> read;
  any_statement(statement, [&](const Stmt& inner) {
    for (Reg reg : written(inner)) found.insert(reg);
    read.clear();
    for (Ex expression : expressions(inner)) regs_in(exprs(), expression, read);
    found.insert(read.begin(), read.end());
    return false;
  });
  return found;
}

RegSet SiteLoops::defined(const Stmt& statement) {
  RegSet found;
  any_statement(statement, [&](const Stmt& inner) {
    for (Reg reg : written(inner)) found.insert(reg);
    return false;
  });
  return found;
}

bool SiteLoops::movable(const Stmt& statement) {
  return !any_statement(statement, [](const Stmt& inner) {
    return !inner.as<stmt::Let>() && !inner.as<stmt::Check>() && !inner.as<stmt::Alloc>() &&
           !inner.as<stmt::If>();
  });
}

void SiteLoops::named_planes(Ex plane, Planes& named) const {
  plane = resolved(plane);
  if (std::optional<ex::Sel> chosen = exprs().as<ex::Sel>(plane)) {
    named_planes(chosen->then, named);
    named_planes(chosen->otherwise, named);
    return;
  }
  named.insert(plane);
}

SiteLoops::Planes SiteLoops::stores_of(const Stmt& loop) const {
  Planes planes;
  for_each_statement(*blocks(loop).front(), [&](const Stmt& statement) {
    if (const auto* store = statement.as<stmt::Store>()) named_planes(store->plane, planes);
    if (const auto* copy = statement.as<stmt::Copy>()) named_planes(copy->destination, planes);
  });
  return planes;
}

SiteLoops::Planes SiteLoops::stored_within(const Stmt& statement) const {
  Planes planes;
  visit_within(statement, [&](const Stmt& inner) {
    if (const auto* store = inner.as<stmt::Store>()) named_planes(store->plane, planes);
    if (const auto* copy = inner.as<stmt::Copy>()) named_planes(copy->destination, planes);
  });
  return planes;
}

bool SiteLoops::checked_before(const Block& block, std::size_t at) {
  const auto* check = block[at].as<stmt::Check>();
  if (!check || check->guard) return false;
  return std::any_of(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(at),
                     [&](const Stmt& statement) {
                       const auto* earlier = statement.as<stmt::Check>();
                       return earlier && !earlier->guard && earlier->condition == check->condition;
                     });
}

bool SiteLoops::touches(const Stmt& statement, const Planes& planes) const {
  if (planes.empty()) return false;
  return any_statement(statement, [&](const Stmt& inner) {
    return std::ranges::any_of(expressions(inner), [&](Ex expression) {
      return any_expression(exprs(), expression, [&](Ex read) {
        if (!exprs().as<ex::R>(read) && !exprs().as<ex::Port>(read)) return false;
        Planes named;
        named_planes(read, named);
        return std::ranges::any_of(named, [&](Ex plane) { return planes.contains(plane); });
      });
    });
  });
}

RegSet SiteLoops::allocated_before(const Block& block, std::size_t at) {
  RegSet allocated;
  for (std::size_t before = 0; before < at; ++before) {
    if (const auto* alloc = block[before].as<stmt::Alloc>()) allocated.insert(alloc->reg);
  }
  return allocated;
}

std::optional<std::unordered_map<Reg, Ex>> SiteLoops::stored(const Block& body, Ex site,
                                                             const RegSet& allocated) const {
  std::unordered_map<Reg, Ex> values;
  RegSet planes;
  bool storing = false;
  for (const Stmt& statement : body) {
    const auto* store = statement.as<stmt::Store>();
    if (stores_at_site(statement, site, allocated)) {
      Reg plane = exprs().as<ex::R>(store->plane)->reg;
      storing = true;
      if (!values.emplace(plane, store->value).second) return std::nullopt;
      planes.insert(plane);
    } else if (storing && !store && !statement.as<stmt::Free>()) {
      return std::nullopt;
    }
  }
  if (values.empty()) return std::nullopt;
  // The producer reads nothing that it stores, and stores each plane only there.
  for (const Stmt& statement : body) {
    const auto* store = statement.as<stmt::Store>();
    bool counted = stores_at_site(statement, site, planes);
    if (counted ? mentions(store->value, planes) : mentions(statement, planes)) {
      return std::nullopt;
    }
  }
  return values;
}

bool SiteLoops::stores_at_site(const Stmt& statement, Ex site, const RegSet& planes) const {
  const auto* store = statement.as<stmt::Store>();
  auto plane = store ? exprs().as<ex::R>(store->plane) : std::nullopt;
  return plane && store->index == site && planes.contains(plane->reg);
}

SiteLoops::Fused SiteLoops::reassemble(Block& block, FusedRange range, const RegSet& planes,
                                       base::FunctionRef<void(Block&)> place) {
  Block fused;
  for (std::size_t before = 0; before < range.first; ++before) {
    const auto* alloc = block[before].as<stmt::Alloc>();
    if (!alloc || !planes.contains(alloc->reg)) fused.push_back(std::move(block[before]));
  }
  for (std::size_t between = range.last + 1; between < range.consumer; ++between) {
    fused.push_back(std::move(block[between]));
  }
  std::size_t start = fused.size();
  place(fused);
  std::size_t end = fused.size();
  for (std::size_t after = range.consumer + 1; after < block.size(); ++after) {
    const auto* free = block[after].as<stmt::Free>();
    if (!free || !planes.contains(free->reg)) fused.push_back(std::move(block[after]));
  }
  block = std::move(fused);
  learn_definitions();
  return {start, end};
}

void SiteLoops::insert_before_frees(Block& body, Block work) {
  auto frees = std::ranges::find_if(body.rbegin(), body.rend(), [](const Stmt& statement) {
                 return !statement.as<stmt::Free>();
               }).base();
  body.insert(frees, std::make_move_iterator(work.begin()), std::make_move_iterator(work.end()));
}

std::int64_t SiteLoops::sample_bytes(Reg plane) const {
  bool single = unit().realization.run == spec::Width::F32;
  return unit().reg(plane).ty == Ty::RealPlane && single ? 4 : 8;
}

std::size_t SiteLoops::size_checks(Block& block, std::size_t producer, const RegSet& planes) {
  auto of_planes = [&](const Stmt& statement) {
    const auto* alloc = statement.as<stmt::Alloc>();
    return alloc && planes.contains(alloc->reg) ? alloc : nullptr;
  };
  std::int64_t site_bytes = 0;
  for (std::size_t before = 0; before < producer; ++before) {
    if (const auto* alloc = of_planes(block[before])) site_bytes += sample_bytes(alloc->reg);
  }
  if (site_bytes == 0) return 0;
  std::size_t room = std::min<std::size_t>(base::allocatable_bytes(), INT64_MAX);
  Ex most = integer(static_cast<std::int64_t>(room) / site_bytes);
  std::vector<Ex> counted;
  for (std::size_t before = 0; before < producer; ++before) {
    const auto* alloc = of_planes(block[before]);
    if (!alloc || std::ranges::find(counted, alloc->count) != counted.end()) continue;
    counted.push_back(alloc->count);
    auto check = stmt::Check{FailCode::TooLarge, bin(BOp::ILe, alloc->count, most), std::nullopt,
                             std::string(sentence(FailCode::TooLarge))};
    block.insert(block.begin() + static_cast<std::ptrdiff_t>(before), std::move(check));
    ++before;
    ++producer;
  }
  return counted.size();
}

SiteLoops::Lets SiteLoops::lets_of(const Block& body) {
  Lets lets;
  for_each_statement(body, [&](const Stmt& statement) {
    for (Reg reg : written(statement)) ++lets.writes[reg];
  });
  for (const Stmt& statement : body) {
    const auto* let = statement.as<stmt::Let>();
    if (let && lets.writes[let->reg] == 1) lets.values.emplace(let->reg, let->value);
  }
  return lets;
}

Ex SiteLoops::through(Ex expression, const std::unordered_map<Reg, Ex>& values) const {
  for (;;) {
    expression = resolved(expression);
    auto read = exprs().as<ex::R>(expression);
    auto found = read ? values.find(read->reg) : values.end();
    if (found == values.end()) return expression;
    expression = found->second;
  }
}

bool SiteLoops::steady(Ex expression, const Lets& lets) const {
  std::vector<Reg> read;
  regs_in(exprs(), expression, read);
  return std::ranges::all_of(
      read, [&](Reg reg) { return lets.values.contains(reg) || !lets.writes.contains(reg); });
}

std::optional<Range> SiteLoops::counted(Ex start, Ex extent) const {
  std::optional<std::int64_t> first = constant(resolved(start));
  std::optional<std::int64_t> count = constant(resolved(extent));
  if (!first || !count || *count <= 0 || *first > INT64_MAX - *count) return std::nullopt;
  return Range{*first, *first + *count - 1};
}

bool SiteLoops::answers_any(const RegSet& planes) const {
  return std::ranges::any_of(answered_, [&](Reg reg) { return planes.contains(reg); });
}

}  // namespace sorvel::kernel::lower
