#include "sorvel/kernel/lower/axis_tables.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// What an expression of a site loop's body reads of the loop.
struct Reach {
  enum Kind : std::uint8_t { Nothing, OneAxis, More };
  Kind kind = Nothing;
  std::size_t axis = 0;  ///< For `OneAxis`.

  Reach joined(Reach other) const {
    if (kind == More || other.kind == More) return {More};
    if (kind == Nothing) return other;
    if (other.kind == Nothing || other.axis == axis) return *this;
    return {More};
  }
};

/// Those whose cost outweighs a load: a call of the library, or a division.
bool dear(const ExNode& node) {
  if (const auto* call = std::get_if<ex::Call>(&node)) {
    switch (call->fun) {
      case Fun::Sin:
      case Fun::Cos:
      case Fun::Tan:
      case Fun::Asin:
      case Fun::Acos:
      case Fun::Atan:
      case Fun::Exp:
      case Fun::Log:
      case Fun::Log10:
      case Fun::Sqrt:
      case Fun::Pow:
      case Fun::Atan2:
      case Fun::Hypot:
      case Fun::Lin:
      case Fun::Cbrt: return true;
      case Fun::Abs:
      case Fun::Min:
      case Fun::Max:
      case Fun::IsNan:
      case Fun::ILog2: return false;
    }
  }
  const auto* bin = std::get_if<ex::Bin>(&node);
  return bin && bin->op == BOp::Div;
}

class Tables : Builder {
 public:
  Tables(Unit& unit, const stmt::MapBox& box) : Builder(unit), axes_(box.axes) {
    for (std::size_t axis = 0; axis < box.axes.size(); ++axis) {
      axis_of_.emplace(box.axes[axis].variable, axis);
      axis_of_.emplace(box.axes[axis].coordinate, axis);
    }
    for_each_statement(box.body, [&](const Stmt& statement) {
      for (Reg reg : written(statement)) ++writes_[reg];
    });
    for (const Stmt& statement : box.body) {
      const auto* let = statement.as<stmt::Let>();
      if (let && writes_[let->reg] == 1) definitions_.emplace(let->reg, let->value);
    }
  }

  /// The statements that fill the tables, with the loop reading them, and those that release
  /// them; the loop alone where it has none.
  Block rewritten(stmt::MapBox box) {
    for (Stmt& statement : box.body) find_in(statement);
    if (tables_.empty()) return {std::move(box)};
    std::unordered_map<Ex, Ex> reads;
    Block out;
    for (const auto& [value, table] : tables_) {
      const Axis& range = box.axes[table.axis].range;
      Reg position = reg("k", Ty::Int);
      Ex coordinate = bin(BOp::IAdd, range.start, r(position));
      std::unordered_map<Ex, Ex> done;
      out.push_back(stmt::Alloc{table.plane, range.extent});
      out.push_back(stmt::MapFor{
          position,
          range.extent,
          {stmt::Store{r(table.plane), r(position), at(value, table.axis, coordinate, done)}}});
      Ex index = bin(BOp::ISub, r(box.axes[table.axis].variable), range.start);
      reads.emplace(value, load(r(table.plane), index));
    }
    substitute(box.body, reads);
    out.push_back(std::move(box));
    for (auto table = tables_.rbegin(); table != tables_.rend(); ++table) {
      out.push_back(stmt::Free{table->second.plane});
    }
    return out;
  }

 private:
  struct Table {
    std::size_t axis;
    Reg plane;
  };

  Reach reach(Ex expression) {
    if (auto known = reaches_.find(expression); known != reaches_.end()) return known->second;
    ExNode node = unit().exprs[expression];
    Reach out;
    if (const auto* read = std::get_if<ex::R>(&node)) {
      if (auto axis = axis_of_.find(read->reg); axis != axis_of_.end()) {
        out = {Reach::OneAxis, axis->second};
      } else if (auto definition = definitions_.find(read->reg); definition != definitions_.end()) {
        out = reach(definition->second);
      } else if (writes_.contains(read->reg)) {
        out = {Reach::More};
      }
    } else if (std::holds_alternative<ex::Load>(node) ||
               (std::holds_alternative<ex::Port>(node) && std::get<ex::Port>(node).site)) {
      out = {Reach::More};
    } else {
      for (Ex operand : operands(node)) out = out.joined(reach(operand));
    }
    reaches_.emplace(expression, out);
    return out;
  }

  /// Takes the largest dear expressions of one axis, within the statement's own expressions and
  /// those of its blocks.
  void find_in(Stmt& statement) {
    for (Ex expression : expressions(statement)) find(expression);
    for (Block* inner : blocks(statement)) {
      for (Stmt& nested : *inner) find_in(nested);
    }
  }

  void find(Ex expression) {
    if (!visited_.insert(expression).second) return;
    Reach reached = reach(expression);
    if (reached.kind == Reach::OneAxis && ty_of(expression) == Ty::Real && costs(expression) &&
        repays(reached.axis)) {
      tables_.emplace_back(expression, Table{reached.axis, reg("table", Ty::RealPlane)});
      return;
    }
    if (reached.kind == Reach::Nothing) return;
    for (Ex operand : operands(unit().exprs[expression])) find(operand);
  }

  /// Whether the expression, not counting the registers that it reads, is dear anywhere within.
  bool costs(Ex expression) {
    return any_expression(unit().exprs, expression,
                          [&](Ex inner) { return dear(unit().exprs[inner]); });
  }

  /// Whether the other axes hold more than one coordinate between them, or may.
  bool repays(std::size_t axis) const {
    std::int64_t others = 1;
    for (std::size_t other = 0; other < axes_.size(); ++other) {
      if (other == axis) continue;
      std::optional<std::int64_t> extent = folded(axes_[other].range.extent);
      if (!extent) return true;
      others *= std::max<std::int64_t>(*extent, 0);
      if (others > 1) return true;
    }
    return false;
  }

  /// The expression at a coordinate of its axis, the `Let`s that it reads written into it.
  Ex at(Ex expression, std::size_t axis, Ex coordinate, std::unordered_map<Ex, Ex>& done) {
    if (auto known = done.find(expression); known != done.end()) return known->second;
    ExNode node = unit().exprs[expression];
    Ex out = expression;
    if (const auto* read = std::get_if<ex::R>(&node)) {
      if (axis_of_.contains(read->reg)) {
        out = coordinate;
      } else if (auto definition = definitions_.find(read->reg); definition != definitions_.end()) {
        out = at(definition->second, axis, coordinate, done);
      }
    } else {
      std::vector<Ex> inner;
      for (Ex operand : operands(node)) inner.push_back(at(operand, axis, coordinate, done));
      out = with_operands(expression, inner);
    }
    done.emplace(expression, out);
    return out;
  }

  std::vector<stmt::MapBox::LoopAxis> axes_;
  std::unordered_map<Reg, std::size_t> axis_of_;
  std::unordered_map<Reg, int> writes_;
  std::unordered_map<Reg, Ex> definitions_;  ///< The body's own `Let`s, each written once.
  std::unordered_map<Ex, Reach> reaches_;
  std::unordered_set<Ex> visited_;
  std::vector<std::pair<Ex, Table>> tables_;
};

void tabulate_in(Unit& unit, Block& block) {
  Block out;
  for (Stmt& statement : block) {
    auto* box = statement.as<stmt::MapBox>();
    if (!box || box->axes.size() < 2) {
      for (Block* inner : blocks(statement)) tabulate_in(unit, *inner);
      out.push_back(std::move(statement));
      continue;
    }
    for (Block* inner : blocks(statement)) tabulate_in(unit, *inner);
    Tables tables(unit, *box);
    for (Stmt& made : tables.rewritten(std::move(*box))) out.push_back(std::move(made));
  }
  block = std::move(out);
}

}  // namespace

void tabulate_axes(Unit& unit) { tabulate_in(unit, unit.body); }

}  // namespace sorvel::kernel::lower
