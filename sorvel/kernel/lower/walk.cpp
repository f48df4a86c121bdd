#include "sorvel/kernel/lower/walk.h"

#include <algorithm>

#include "base/depth.h"
#include "base/match.h"

namespace sorvel::kernel::lower {
namespace {

using ExList = base::SmallVector<Ex, 4>;
using RegList = base::SmallVector<Reg, 4>;

Result<> check_block_depth(const Block& block, std::size_t& depth) {
  base::DepthGuard guard(depth, base::nesting_limit);
  if (guard.exceeded()) return base::Failure(guard.refusal("this kernel"));
  for (const Stmt& statement : block) {
    for (const Block* inner : blocks(statement)) TRY(check_block_depth(*inner, depth));
  }
  return {};
}

ExList with_guard(ExList list, std::optional<Ex> guard) {
  if (guard) list.push_back(*guard);
  return list;
}

ExList color_operands(const stmt::Color& color) {
  if (const auto* oklch = std::get_if<stmt::Color::Oklch>(&color.op)) {
    return {oklch->lightness, oklch->chroma, oklch->hue};
  }
  const auto& mix = std::get<stmt::Color::Mix>(color.op);
  ExList list(mix.from);
  list.append(mix.to);
  list.push_back(mix.fraction);
  return list;
}

ExList box_bounds(const stmt::MapBox& map) {
  ExList list{map.count};
  for (const auto& axis : map.axes) {
    list.push_back(axis.range.start);
    list.push_back(axis.range.extent);
  }
  return list;
}

RegList box_registers(const stmt::MapBox& map) {
  RegList list{map.site};
  for (const auto& axis : map.axes) {
    list.push_back(axis.variable);
    list.push_back(axis.coordinate);
  }
  return list;
}

}  // namespace

Result<> check_depth(const Unit& unit) {
  if (unit.exprs.greatest_depth() > base::nesting_limit) {
    return base::Failure(base::too_deep("an expression of this kernel", base::nesting_limit));
  }
  std::size_t depth = 0;
  return check_block_depth(unit.body, depth);
}

base::SmallVector<Block*, 2> blocks(Stmt& statement) {
  if (auto* loop = statement.as<stmt::For>()) return {&loop->body};
  if (auto* loop = statement.as<stmt::MapFor>()) return {&loop->body};
  if (auto* loop = statement.as<stmt::MapBox>()) return {&loop->body};
  if (auto* loop = statement.as<stmt::Loop>()) return {&loop->body};
  if (auto* branch = statement.as<stmt::If>()) return {&branch->then, &branch->otherwise};
  return {};
}

base::SmallVector<const Block*, 2> blocks(const Stmt& statement) {
  base::SmallVector<const Block*, 2> list;
  for (const Block* block : blocks(const_cast<Stmt&>(statement))) list.push_back(block);
  return list;
}

base::SmallVector<Ex, 4> expressions(const Stmt& statement) {
  return base::match(
      statement, [](const stmt::Let& let) { return ExList{let.value}; },
      [](const stmt::Assign& assign) { return ExList{assign.value}; },
      [](const stmt::Alloc& alloc) { return ExList{alloc.count}; },
      [](const stmt::Store& store) {
        return ExList{store.plane, store.index, store.value};
      },
      [](const stmt::Copy& copy) {
        return ExList{copy.destination, copy.source, copy.offset, copy.count};
      },
      [](const stmt::For& loop) {
        return ExList{loop.lower, loop.upper};
      },
      [](const stmt::MapFor& map) { return ExList{map.count}; },
      [](const stmt::MapBox& map) { return box_bounds(map); },
      [](const stmt::MapReduce& map) {
        ExList list{map.count};
        for (const auto& lane : map.lanes) list.push_back(lane.value);
        return list;
      },
      [](const stmt::MapArg& map) {
        return ExList{map.count, map.value};
      },
      [](const stmt::Ring& ring) {
        return with_guard({ring.left, ring.right}, ring.guard);
      },
      [](const stmt::Floor& floor) { return with_guard({floor.value}, floor.guard); },
      [](const stmt::If& branch) { return ExList{branch.condition}; },
      [](const stmt::Check& check) { return with_guard({check.condition}, check.guard); },
      [](const stmt::Color& color) { return color_operands(color); },
      [](const stmt::PortSet& set) { return ExList{set.value}; },
      [](const stmt::OutStore& store) {
        return ExList{store.index, store.value};
      },
      [](const stmt::OutCopy& copy) {
        return ExList{copy.source, copy.count};
      },
      [](const auto&) { return ExList(); });
}

base::SmallVector<Reg, 4> written(const Stmt& statement) {
  return base::match(
      statement, [](const stmt::Let& let) { return RegList{let.reg}; },
      [](const stmt::Assign& assign) { return RegList{assign.reg}; },
      [](const stmt::Alloc& alloc) { return RegList{alloc.reg}; },
      [](const stmt::RealTable& table) { return RegList{table.reg}; },
      [](const stmt::IntTable& table) { return RegList{table.reg}; },
      [](const stmt::For& loop) { return RegList{loop.variable}; },
      [](const stmt::MapFor& map) { return RegList{map.variable}; },
      [](const stmt::MapBox& map) { return box_registers(map); },
      [](const stmt::MapReduce& map) {
        RegList list{map.variable};
        for (const auto& lane : map.lanes) list.push_back(lane.accumulator);
        return list;
      },
      [](const stmt::MapArg& map) {
        return RegList{map.best, map.best_index, map.flag, map.variable};
      },
      [](const stmt::Ring& ring) { return RegList{ring.reg}; },
      [](const stmt::Floor& floor) { return RegList{floor.reg}; },
      [](const stmt::Color& color) { return RegList(color.channels); },
      [](const auto&) { return RegList(); });
}

void for_each_statement(const Block& block, base::FunctionRef<void(const Stmt&)> visit) {
  any_statement(block, [&](const Stmt& statement) {
    visit(statement);
    return false;
  });
}

bool any_statement(const Block& block, base::FunctionRef<bool(const Stmt&)> test) {
  return std::ranges::any_of(block,
                             [&](const Stmt& statement) { return any_statement(statement, test); });
}

bool any_statement(const Stmt& statement, base::FunctionRef<bool(const Stmt&)> test) {
  if (test(statement)) return true;
  for (const Block* inner : blocks(statement)) {
    if (any_statement(*inner, test)) return true;
  }
  return false;
}

bool any_expression(const Exprs& exprs, Ex expression, base::FunctionRef<bool(Ex)> test) {
  if (test(expression)) return true;
  for (Ex operand : operands(exprs[expression])) {
    if (any_expression(exprs, operand, test)) return true;
  }
  return false;
}

void regs_in(const Exprs& exprs, Ex expression, std::vector<Reg>& out) {
  if (auto read = exprs.as<ex::R>(expression)) out.push_back(read->reg);
  for (Ex operand : operands(exprs[expression])) regs_in(exprs, operand, out);
}

}  // namespace sorvel::kernel::lower
