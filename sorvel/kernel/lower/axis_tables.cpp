#include "sorvel/kernel/lower/axis_tables.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/checked.h"
#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/int_ranges.h"
#include "sorvel/kernel/lower/real_functions.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// The most entries of a table over the loops within a site loop, of a few thousand values.
constexpr std::int64_t most_entries = 4096;

/// A loop of constant bounds within a site loop's body, as a window's offsets or a short
/// `reduce`'s index are walked: a table may be indexed by its variable.
struct Window {
  Reg variable;
  std::int64_t lower;
  std::int64_t extent;
};

/// What an expression of a site loop's body reads of the loop: nothing, one of the loop's axes,
/// or some of the windows within it, but never an axis beside a window.
struct Reach {
  enum Kind : std::uint8_t { Invariant, Reads, More };
  Kind kind = Invariant;
  std::optional<std::size_t> axis;
  std::uint64_t windows = 0;  ///< A bit for each window, by its place among the body's windows.

  Reach joined(Reach other) const {
    if (kind == More || other.kind == More) return {More};
    if (kind == Invariant) return other;
    if (other.kind == Invariant) return *this;
    if (axis && other.axis && axis != other.axis) return {More};
    Reach out{Reads, axis ? axis : other.axis, windows | other.windows};
    if (out.axis && out.windows) return {More};
    return out;
  }
};

/// Those whose cost outweighs a load: a call of the library, or a division.
bool dear(const ExNode& node) {
  if (const auto* call = std::get_if<ex::Call>(&node)) {
    return has_host_function(call->fun) && call->fun != Fun::Abs;
  }
  const auto* bin = std::get_if<ex::Bin>(&node);
  return bin && bin->op == BOp::Div;
}

class Tables : Builder {
 public:
  Tables(Unit& unit, const stmt::MapBox& box)
      : Builder(unit),
        axes_(box.axes),
        sites_(box.count),
        runs_until_(any_statement(box.body, [](const Stmt& statement) {
          return statement.as<stmt::Loop>() != nullptr;
        })) {
    for (std::size_t axis = 0; axis < box.axes.size(); ++axis) {
      axis_of_.emplace(box.axes[axis].variable, axis);
      axis_of_.emplace(box.axes[axis].coordinate, axis);
    }
    for_each_statement(box.body, [&](const Stmt& statement) {
      for (Reg reg : written(statement)) ++writes_[reg];
    });
    for_each_statement(box.body, [&](const Stmt& statement) {
      if (const auto* let = statement.as<stmt::Let>(); let && writes_[let->reg] == 1) {
        definitions_.emplace(let->reg, let->value);
      }
      if (const auto* ring = statement.as<stmt::Ring>();
          ring && ring->declare && !ring->guard && writes_[ring->reg] == 1) {
        rings_.emplace(ring->reg, *ring);
      }
      const auto* loop = statement.as<stmt::For>();
      if (!loop || writes_[loop->variable] != 1 || windows_.size() == 64) return;
      std::optional<std::int64_t> lower = folded(loop->lower);
      std::optional<std::int64_t> upper = folded(loop->upper);
      std::optional<std::int64_t> extent =
          lower && upper ? base::checked_sub(*upper, *lower) : std::nullopt;
      if (!extent || *extent <= 0 || *extent > most_entries) return;
      window_of_.emplace(loop->variable, windows_.size());
      windows_.push_back({loop->variable, *lower, *extent});
    });
  }

  /// The statements that fill the tables, with the loop reading them, and those that release
  /// them; the loop alone where it has none.
  Block rewritten(stmt::MapBox box) {
    for (Stmt& statement : box.body) find_in(statement);
    if (tables_.empty()) return {std::move(box)};
    drop_inlined(box.body);
    std::unordered_map<Ex, Ex> reads;
    std::vector<Reg> planes;
    Block out;
    for (const auto& [value, reached] : tables_) {
      std::unordered_map<Ex, Ex> done;
      if (reached.axis) {
        const Axis& range = box.axes[*reached.axis].range;
        Reg plane = reg("table", Ty::RealPlane);
        Reg position = reg("k", Ty::Int);
        Ex coordinate = bin(BOp::IAdd, range.start, r(position));
        std::unordered_map<Reg, Ex> places;
        for (const auto& [variable, axis] : axis_of_) places.emplace(variable, coordinate);
        out.push_back(stmt::Alloc{plane, range.extent});
        out.push_back(stmt::MapFor{
            position, range.extent, {stmt::Store{r(plane), r(position), at(value, places, done)}}});
        Ex index = bin(BOp::ISub, r(box.axes[*reached.axis].variable), range.start);
        reads.emplace(value, load(r(plane), index));
        planes.push_back(plane);
      } else if (reached.windows) {
        Reg plane = reg("table", Ty::RealPlane);
        out.push_back(stmt::Alloc{plane, integer(entries(reached.windows))});
        out.push_back(filled(plane, value, reached.windows));
        reads.emplace(value, load(r(plane), position_in(reached.windows, {})));
        planes.push_back(plane);
      } else {
        Reg once = reg("once", Ty::Real);
        out.push_back(stmt::Let{once, at(value, {}, done)});
        reads.emplace(value, r(once));
      }
    }
    substitute(box.body, reads);
    out.push_back(std::move(box));
    for (auto plane = planes.rbegin(); plane != planes.rend(); ++plane) {
      out.push_back(stmt::Free{*plane});
    }
    return out;
  }

 private:
  /// The `Let`s of the body that only the tables read, as the division within a call that a
  /// table takes whole: the tables write their values into their own, so they go, and so does a
  /// table of such a value where nothing else holds it.
  void drop_inlined(Block& body) {
    std::unordered_set<Ex> taken;
    for (const auto& [value, reached] : tables_) taken.insert(value);
    std::unordered_set<Ex> seen;
    RegSet live;
    for_each_statement(body, [&](const Stmt& statement) {
      const auto* let = statement.as<stmt::Let>();
      if (let && definitions_.contains(let->reg)) return;
      for (Ex expression : expressions(statement)) reads_outside(expression, taken, seen, live);
    });
    std::vector<Reg> pending(live.begin(), live.end());
    while (!pending.empty()) {
      Reg reg = pending.back();
      pending.pop_back();
      auto definition = definitions_.find(reg);
      if (definition == definitions_.end()) continue;
      RegSet read;
      reads_outside(definition->second, taken, seen, read);
      for (Reg more : read) {
        if (live.insert(more).second) pending.push_back(more);
      }
    }
    RegSet inlined;
    for (const auto& [reg, value] : definitions_) {
      if (!live.contains(reg)) inlined.insert(reg);
    }
    if (inlined.empty()) return;
    erase_lets(body, inlined);
    std::unordered_set<Ex> held;
    for_each_statement(body, [&](const Stmt& statement) {
      for (Ex expression : expressions(statement)) gather(expression, held);
    });
    std::erase_if(tables_, [&](const auto& table) { return !held.contains(table.first); });
  }

  /// Gathers the registers that an expression reads outside the expressions that tables take.
  void reads_outside(Ex expression, const std::unordered_set<Ex>& taken,
                     std::unordered_set<Ex>& seen, RegSet& read) {
    if (taken.contains(expression) || !seen.insert(expression).second) return;
    ExNode node = unit().exprs[expression];
    if (const auto* register_read = std::get_if<ex::R>(&node)) read.insert(register_read->reg);
    for (Ex operand : operands(node)) reads_outside(operand, taken, seen, read);
  }

  void gather(Ex expression, std::unordered_set<Ex>& held) {
    if (!held.insert(expression).second) return;
    for (Ex operand : operands(unit().exprs[expression])) gather(operand, held);
  }

  static void erase_lets(Block& block, const RegSet& regs) {
    std::erase_if(block, [&](const Stmt& statement) {
      const auto* let = statement.as<stmt::Let>();
      return let && regs.contains(let->reg);
    });
    for (Stmt& statement : block) {
      for (Block* inner : blocks(statement)) erase_lets(*inner, regs);
    }
  }

  Reach reach(Ex expression) {
    if (auto known = reaches_.find(expression); known != reaches_.end()) return known->second;
    ExNode node = unit().exprs[expression];
    Reach out;
    if (const auto* read = std::get_if<ex::R>(&node)) {
      if (auto axis = axis_of_.find(read->reg); axis != axis_of_.end()) {
        out = {Reach::Reads, axis->second};
      } else if (auto window = window_of_.find(read->reg); window != window_of_.end()) {
        out = {Reach::Reads, std::nullopt, std::uint64_t{1} << window->second};
      } else if (auto definition = definitions_.find(read->reg); definition != definitions_.end()) {
        out = reach(definition->second);
      } else if (auto ring = rings_.find(read->reg); ring != rings_.end()) {
        out = reach(ring->second.left).joined(reach(ring->second.right));
        if (!exact(ring->second)) out = {Reach::More};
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

  /// The values that an Int expression of the body takes, from the ranges of the windows and of
  /// the axes whose bounds are constants.
  MaybeRange bounds(Ex expression) {
    ExNode node = unit().exprs[expression];
    if (const auto* literal = std::get_if<ex::I>(&node))
      return Range{literal->value, literal->value};
    if (const auto* bin = std::get_if<ex::Bin>(&node)) {
      if (bin->op != BOp::IAdd && bin->op != BOp::ISub && bin->op != BOp::IMul) return std::nullopt;
      MaybeRange left = bounds(bin->left);
      MaybeRange right = bounds(bin->right);
      return left && right ? combined(bin->op, *left, *right) : std::nullopt;
    }
    const auto* read = std::get_if<ex::R>(&node);
    if (!read) return std::nullopt;
    if (auto window = window_of_.find(read->reg); window != window_of_.end()) {
      const Window& loop = windows_[window->second];
      return Range{loop.lower, loop.lower + loop.extent - 1};
    }
    if (auto axis = axis_of_.find(read->reg); axis != axis_of_.end()) {
      const Axis& range = axes_[axis->second].range;
      std::optional<std::int64_t> start = folded(range.start);
      std::optional<std::int64_t> extent = folded(range.extent);
      if (!start || !extent || *extent <= 0) return std::nullopt;
      std::optional<std::int64_t> last = base::checked_add(*start, *extent - 1);
      return last ? MaybeRange(Range{*start, *last}) : std::nullopt;
    }
    if (auto definition = definitions_.find(read->reg); definition != definitions_.end()) {
      return bounds(definition->second);
    }
    if (auto ring = rings_.find(read->reg); ring != rings_.end()) {
      MaybeRange left = bounds(ring->second.left);
      MaybeRange right = bounds(ring->second.right);
      return left && right ? combined(plain(ring->second.op), *left, *right) : std::nullopt;
    }
    return std::nullopt;
  }

  /// Whether the checked operation's exact answer lies within the carrier wherever the body
  /// computes it, so that a table may compute it unchecked and no failure moves.
  bool exact(const stmt::Ring& ring) {
    MaybeRange left = bounds(ring.left);
    MaybeRange right = bounds(ring.right);
    return left && right && combined(plain(ring.op), *left, *right);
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
    if (reached.kind != Reach::More && ty_of(expression) == Ty::Real && costs(expression) &&
        repays(reached) && (reached.axis || !folds(expression))) {
      tables_.emplace_back(expression, reached);
      return;
    }
    if (reached.kind == Reach::Invariant) return;
    for (Ex operand : operands(unit().exprs[expression])) find(operand);
  }

  /// Whether the expression, not counting the registers that it reads, is dear anywhere within.
  bool costs(Ex expression) {
    return any_expression(unit().exprs, expression,
                          [&](Ex inner) { return dear(unit().exprs[inner]); });
  }

  /// Whether the expression is arithmetic on literals and on the windows' variables alone, through
  /// the body's definitions. The back ends fold it as they compile, where they write the window
  /// out, as they do small ones: a table would only hold in memory what an instruction can.
  bool folds(Ex expression) {
    if (auto known = folding_.find(expression); known != folding_.end()) return known->second;
    bool out = folds_within(expression);
    folding_.emplace(expression, out);
    return out;
  }

  bool folds_within(Ex expression) {
    ExNode node = unit().exprs[expression];
    if (const auto* read = std::get_if<ex::R>(&node)) {
      if (window_of_.contains(read->reg)) return true;
      if (auto definition = definitions_.find(read->reg); definition != definitions_.end()) {
        return folds(definition->second);
      }
      auto ring = rings_.find(read->reg);
      return ring != rings_.end() && folds(ring->second.left) && folds(ring->second.right);
    }
    if (std::holds_alternative<ex::Call>(node) || std::holds_alternative<ex::Port>(node)) {
      return false;
    }
    return std::ranges::all_of(operands(node), [&](Ex operand) { return folds(operand); });
  }

  /// Whether working the expression out before the loop saves work: a table of one axis where the
  /// other axes hold more than one coordinate between them, or may, and where no site runs a loop
  /// until a condition holds; a table of windows, of at most `most_entries`, or a single value,
  /// where the loop has more than one site, or may. A site that walks until it escapes takes many
  /// times what a coordinate's division or call costs, and one that reads its coordinate's value
  /// from memory cannot start beside the site before it while that one walks.
  bool repays(Reach reached) const {
    if (reached.axis) {
      if (runs_until_) return false;
      std::int64_t others = 1;
      for (std::size_t other = 0; other < axes_.size(); ++other) {
        if (other == *reached.axis) continue;
        std::optional<std::int64_t> extent = folded(axes_[other].range.extent);
        if (!extent) return true;
        others *= std::max<std::int64_t>(*extent, 0);
        if (others > 1) return true;
      }
      return false;
    }
    if (reached.windows && entries(reached.windows) > most_entries) return false;
    std::optional<std::int64_t> sites = folded(sites_);
    return !sites || *sites > 1;
  }

  /// The number of entries of a table over the windows of a mask, or more than `most_entries`.
  std::int64_t entries(std::uint64_t windows) const {
    std::int64_t count = 1;
    for (std::size_t window = 0; window < windows_.size(); ++window) {
      if (!(windows >> window & 1)) continue;
      count *= windows_[window].extent;
      if (count > most_entries) return most_entries + 1;
    }
    return count;
  }

  /// The position of an entry of the windows of a mask, the last varying fastest, at the
  /// variables that `variables` names for them, and otherwise at the windows' own.
  Ex position_in(std::uint64_t windows, const std::unordered_map<std::size_t, Reg>& variables) {
    std::optional<Ex> position;
    for (std::size_t window = 0; window < windows_.size(); ++window) {
      if (!(windows >> window & 1)) continue;
      auto named = variables.find(window);
      Reg variable = named == variables.end() ? windows_[window].variable : named->second;
      Ex offset = bin(BOp::ISub, r(variable), integer(windows_[window].lower));
      position = position ? bin(BOp::IAdd,
                                bin(BOp::IMul, *position, integer(windows_[window].extent)), offset)
                          : offset;
    }
    return *position;
  }

  /// The loops that store the expression at every entry of its table over the windows.
  Stmt filled(Reg plane, Ex value, std::uint64_t windows) {
    std::unordered_map<std::size_t, Reg> variables;
    std::unordered_map<Reg, Ex> places;
    for (std::size_t window = 0; window < windows_.size(); ++window) {
      if (!(windows >> window & 1)) continue;
      Reg variable = reg("w", Ty::Int);
      variables.emplace(window, variable);
      places.emplace(windows_[window].variable, r(variable));
    }
    std::unordered_map<Ex, Ex> done;
    Stmt loop = stmt::Store{r(plane), position_in(windows, variables), at(value, places, done)};
    for (std::size_t window = windows_.size(); window-- > 0;) {
      if (!(windows >> window & 1)) continue;
      const Window& bounds = windows_[window];
      loop = stmt::For{variables.at(window),
                       integer(bounds.lower),
                       integer(bounds.lower + bounds.extent),
                       {std::move(loop)}};
    }
    return loop;
  }

  /// The expression with the registers that `places` names read there, and the definitions
  /// within the body that it reads written into it, the checked ones in their plain form.
  Ex at(Ex expression, const std::unordered_map<Reg, Ex>& places,
        std::unordered_map<Ex, Ex>& done) {
    if (auto known = done.find(expression); known != done.end()) return known->second;
    ExNode node = unit().exprs[expression];
    Ex out = expression;
    if (const auto* read = std::get_if<ex::R>(&node)) {
      if (auto place = places.find(read->reg); place != places.end()) {
        out = place->second;
      } else if (auto definition = definitions_.find(read->reg); definition != definitions_.end()) {
        out = at(definition->second, places, done);
      } else if (auto ring = rings_.find(read->reg); ring != rings_.end()) {
        out = bin(plain(ring->second.op), at(ring->second.left, places, done),
                  at(ring->second.right, places, done));
      }
    } else {
      std::vector<Ex> inner;
      for (Ex operand : operands(node)) inner.push_back(at(operand, places, done));
      out = with_operands(expression, inner);
    }
    done.emplace(expression, out);
    return out;
  }

  std::vector<stmt::MapBox::LoopAxis> axes_;
  Ex sites_;
  bool runs_until_;  ///< Whether a site runs a loop until a condition holds.
  std::unordered_map<Reg, std::size_t> axis_of_;
  std::vector<Window> windows_;  ///< The body's loops of constant bounds, each before its own.
  std::unordered_map<Reg, std::size_t> window_of_;
  std::unordered_map<Reg, int> writes_;
  std::unordered_map<Reg, Ex> definitions_;    ///< The body's `Let`s, each written once.
  std::unordered_map<Reg, stmt::Ring> rings_;  ///< The body's unguarded checked operations.
  std::unordered_map<Ex, Reach> reaches_;
  std::unordered_map<Ex, bool> folding_;
  std::unordered_set<Ex> visited_;
  std::vector<std::pair<Ex, Reach>> tables_;
};

void tabulate_in(Unit& unit, Block& block) {
  Block out;
  for (Stmt& statement : block) {
    auto* box = statement.as<stmt::MapBox>();
    if (!box) {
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
