#include "sorvel/kernel/lower/walk.h"

#include <algorithm>

#include "base/depth.h"
#include "base/match.h"

namespace sorvel::kernel::lower {
namespace {

using SlotList = base::SmallVector<Ex*, 4>;
using RegList = base::SmallVector<Reg, 4>;

Result<> check_block_depth(const Block& block, std::size_t& depth) {
  base::DepthGuard guard(depth, base::nesting_limit);
  if (guard.exceeded()) return base::Failure(guard.refusal("this kernel"));
  for (const Stmt& statement : block) {
    for (const Block* inner : blocks(statement)) TRY(check_block_depth(*inner, depth));
  }
  return {};
}

SlotList with_guard(SlotList list, std::optional<Ex>& guard) {
  if (guard) list.push_back(&*guard);
  return list;
}

SlotList box_bounds(stmt::MapBox& map) {
  SlotList list{&map.count};
  for (auto& axis : map.axes) {
    list.push_back(&axis.range.start);
    list.push_back(&axis.range.extent);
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

/// Both forms of `blocks`: the list holds `const Block*` exactly when the statement is const.
template <class List, class Statement>
List blocks_of(Statement& statement) {
  if (auto* loop = statement.template as<stmt::For>()) return {&loop->body};
  if (auto* loop = statement.template as<stmt::MapFor>()) return {&loop->body};
  if (auto* loop = statement.template as<stmt::MapBox>()) return {&loop->body};
  if (auto* loop = statement.template as<stmt::Loop>()) return {&loop->body};
  if (auto* branch = statement.template as<stmt::If>()) return {&branch->then, &branch->otherwise};
  return {};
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
  return blocks_of<base::SmallVector<Block*, 2>>(statement);
}

base::SmallVector<const Block*, 2> blocks(const Stmt& statement) {
  return blocks_of<base::SmallVector<const Block*, 2>>(statement);
}

base::SmallVector<Ex*, 4> expression_slots(Stmt& statement) {
  return base::match(
      statement, [](stmt::Let& let) { return SlotList{&let.value}; },
      [](stmt::Assign& assign) { return SlotList{&assign.value}; },
      [](stmt::Alloc& alloc) { return SlotList{&alloc.count}; },
      [](stmt::Store& store) {
        return SlotList{&store.plane, &store.index, &store.value};
      },
      [](stmt::Copy& copy) {
        return SlotList{&copy.destination, &copy.source, &copy.offset, &copy.count};
      },
      [](stmt::For& loop) {
        return SlotList{&loop.lower, &loop.upper};
      },
      [](stmt::MapFor& map) { return SlotList{&map.count}; },
      [](stmt::MapBox& map) { return box_bounds(map); },
      [](stmt::MapReduce& map) {
        SlotList list{&map.count};
        for (auto& lane : map.lanes) list.push_back(&lane.value);
        return list;
      },
      [](stmt::MapArg& map) {
        return SlotList{&map.count, &map.value};
      },
      [](stmt::Ring& ring) {
        return with_guard({&ring.left, &ring.right}, ring.guard);
      },
      [](stmt::Floor& floor) { return with_guard({&floor.value}, floor.guard); },
      [](stmt::If& branch) { return SlotList{&branch.condition}; },
      [](stmt::Check& check) { return with_guard({&check.condition}, check.guard); },
      [](stmt::Color& color) {
        return SlotList{&color.lightness, &color.chroma, &color.hue};
      },
      [](stmt::PortSet& set) { return SlotList{&set.value}; },
      [](stmt::OutStore& store) {
        return SlotList{&store.index, &store.value};
      },
      [](stmt::OutCopy& copy) {
        return SlotList{&copy.source, &copy.count};
      },
      [](auto&) { return SlotList(); });
}

base::SmallVector<Ex, 4> expressions(const Stmt& statement) {
  base::SmallVector<Ex, 4> list;
  for (Ex* slot : expression_slots(const_cast<Stmt&>(statement))) list.push_back(*slot);
  return list;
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

bool fails_itself(const Unit& unit, const Stmt& statement) {
  if (const auto* check = statement.as<stmt::Check>()) {
    return check->code != FailCode::TooLarge && check->code != FailCode::WriteFit;
  }
  if (statement.as<stmt::Ring>() || statement.as<stmt::Floor>()) return true;
  const auto* reduce = statement.as<stmt::MapReduce>();
  return reduce && reduce->reduction == Reduction::Sum &&
         std::ranges::any_of(reduce->lanes, [&](const stmt::MapReduce::Lane& lane) {
           return unit.reg(lane.accumulator).ty == Ty::Int && !lane.tally;
         });
}

bool is_map_form(const Stmt& statement) {
  return statement.as<stmt::MapFor>() || statement.as<stmt::MapBox>() ||
         statement.as<stmt::MapReduce>() || statement.as<stmt::MapArg>();
}

bool ends_in_failure(const Exprs& exprs, const Block& block) {
  const auto* check = block.empty() ? nullptr : block.back().as<stmt::Check>();
  if (!check || check->guard) return false;
  auto literal = exprs.as<ex::B>(check->condition);
  return literal && !literal->value;
}

void for_each_statement(const Block& block, base::FunctionRef<void(const Stmt&)> visit) {
  for (const Stmt& statement : block) {
    visit(statement);
    for (const Block* inner : blocks(statement)) for_each_statement(*inner, visit);
  }
}

void visit_within(const Stmt& statement, base::FunctionRef<void(const Stmt&)> visit) {
  visit(statement);
  for (const Block* inner : blocks(statement)) for_each_statement(*inner, visit);
}

RegSet written_within(const Stmt& statement) {
  RegSet regs;
  visit_within(statement, [&](const Stmt& inner) {
    for (Reg reg : written(inner)) regs.insert(reg);
  });
  return regs;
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

Ex through_copies(const Exprs& exprs, Ex expression, const std::unordered_map<Reg, Ex>& lets) {
  while (auto read = exprs.as<ex::R>(expression)) {
    auto found = lets.find(read->reg);
    if (found == lets.end()) break;
    expression = found->second;
  }
  return expression;
}

void regs_in(const Exprs& exprs, Ex expression, std::vector<Reg>& out) {
  if (auto read = exprs.as<ex::R>(expression)) out.push_back(read->reg);
  for (Ex operand : operands(exprs[expression])) regs_in(exprs, operand, out);
}

std::vector<Ex> answer_expressions(const Unit& unit) {
  std::vector<Ex> all;
  if (unit.present) all.push_back(*unit.present);
  if (!unit.answer) return all;
  base::match(
      *unit.answer,
      [&](const val::Comps& comps) {
        all.insert(all.end(), comps.components.begin(), comps.components.end());
      },
      [&](const val::Field& field) {
        all.insert(all.end(), field.planes.begin(), field.planes.end());
        all.push_back(field.count);
        for (const Axis& axis : field.box) all.insert(all.end(), {axis.start, axis.extent});
      },
      [&](const auto& single) { all.push_back(single.value); });
  return all;
}

bool RegisterReads::operator()(Ex expression) {
  if (auto found = known_.find(expression); found != known_.end()) return found->second;
  auto read = exprs_.as<ex::R>(expression);
  bool reads = read ? regs_.contains(read->reg)
                    : std::ranges::any_of(operands(exprs_[expression]),
                                          [this](Ex operand) { return (*this)(operand); });
  known_.emplace(expression, reads);
  return reads;
}

}  // namespace sorvel::kernel::lower
