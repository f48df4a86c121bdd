#include "sorvel/kernel/lower/settled_folds.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// Where an assignment gives its register back unchanged: where `condition` is `holds`, or always
/// where there is no condition.
struct Stillness {
  std::optional<Ex> condition;
  bool holds = true;
  /// The condition as the selection reads it, which may be a register that holds it.
  std::optional<Ex> as_read = std::nullopt;
  friend bool operator==(const Stillness& one, const Stillness& other) {
    return one.condition == other.condition && one.holds == other.holds;
  }
};

class Settler {
 public:
  explicit Settler(Unit& unit) : unit_(unit), build_(unit) {}

  void settle(Block& block) {
    Block out;
    out.reserve(block.size());
    for (Stmt& statement : block) {
      for (Block* inner : blocks(statement)) settle(*inner);
      auto* loop = statement.as<stmt::For>();
      std::optional<Ex> still = loop ? settled_when(*loop) : std::nullopt;
      if (!still) {
        out.push_back(std::move(statement));
        continue;
      }
      Reg variable = loop->variable;
      out.push_back(stmt::Let{variable, loop->lower});
      out.push_back(stmt::Loop{until(std::move(*loop), *still)});
    }
    block = std::move(out);
  }

 private:
  const Exprs& exprs() const { return unit_.exprs; }

  /// The loop's body as that of a `Loop` that counts its passes in the loop's variable, and leaves
  /// at the end of its passes or after a pass in which `still` held.
  Block until(stmt::For loop, Ex still) {
    Ex pass = build_.r(loop.variable);
    auto leave_if = [](Ex condition) { return stmt::If{condition, Block{stmt::Break{}}, {}}; };
    std::size_t carried = first_carried(loop.body);
    Block body;
    body.reserve(loop.body.size() + 4);
    body.push_back(leave_if(build_.bin(BOp::IGe, pass, loop.upper)));
    for (std::size_t at = 0; at < carried; ++at) body.push_back(std::move(loop.body[at]));
    // Read before the assignments, which change what the condition may read.
    Reg settled = build_.reg("settled", Ty::Bool);
    body.push_back(stmt::Let{settled, still});
    for (std::size_t at = carried; at < loop.body.size(); ++at) {
      body.push_back(std::move(loop.body[at]));
    }
    body.push_back(leave_if(build_.r(settled)));
    body.push_back(stmt::Assign{loop.variable, build_.bin(BOp::IAdd, pass, build_.integer(1))});
    return body;
  }

  /// Where the trailing assignments of the body begin, of registers that it does not define.
  std::size_t first_carried(const Block& body) const {
    std::size_t at = body.size();
    while (at > 0 && body[at - 1].as<stmt::Assign>()) --at;
    return at;
  }

  /// The condition after a pass in which the loop can leave, where it has one.
  std::optional<Ex> settled_when(const stmt::For& loop) {
    const Block& body = loop.body;
    std::size_t carried = first_carried(body);
    if (carried == body.size()) return std::nullopt;
    RegSet defined;
    RegSet changed;
    bool plain = true;
    for_each_statement(body, [&](const Stmt& statement) {
      plain = plain && changes_only_registers(statement);
      sort_writes(statement, defined, changed);
    });
    if (!plain || any_reads(body, loop.variable)) return std::nullopt;
    std::unordered_map<Reg, Ex> lets;
    for (std::size_t at = 0; at < carried; ++at) {
      if (const auto* let = body[at].as<stmt::Let>()) lets.emplace(let->reg, let->value);
    }
    RegSet assigned;
    for (std::size_t at = carried; at < body.size(); ++at) {
      Reg reg = body[at].as<stmt::Assign>()->reg;
      if (defined.contains(reg) || !assigned.insert(reg).second) return std::nullopt;
    }
    std::vector<Accumulation> accumulations = accumulations_in(body, lets);
    RegSet accumulated;
    for (const Accumulation& accumulation : accumulations) accumulated.insert(accumulation.reg);
    // Every register that changes from one pass to the next is one of those assigned at the end,
    // or one that only accumulates.
    for (Reg reg : changed) {
      if (!defined.contains(reg) && !assigned.contains(reg) && !accumulated.contains(reg))
        return std::nullopt;
    }
    std::optional<Stillness> shared;
    for (std::size_t at = carried; at < body.size(); ++at) {
      const auto& assign = *body[at].as<stmt::Assign>();
      if (accumulated.contains(assign.reg)) continue;
      std::optional<Stillness> still = stillness(assign, lets);
      if (!still) return std::nullopt;
      if (!still->condition) continue;
      if (shared && *shared != *still) return std::nullopt;
      shared = still;
    }
    if (!shared) return std::nullopt;
    for (const Accumulation& accumulation : accumulations) {
      if (!still_accumulates(accumulation, *shared, lets, accumulated)) return std::nullopt;
    }
    return shared->holds ? *shared->as_read : build_.logical_not(*shared->as_read);
  }

  /// A register that a pass changes only by taking in a term: a sum of Ints, or an extremum.
  struct Accumulation {
    Reg reg;
    Ex term;
    bool extremum;  ///< Taking in the same term again changes it no more.
  };

  /// The accumulations among the statements of a pass, where each register is changed there alone
  /// and read nowhere else in the pass.
  std::vector<Accumulation> accumulations_in(const Block& body,
                                             const std::unordered_map<Reg, Ex>& lets) {
    std::vector<Accumulation> found;
    for (std::size_t at = 0; at < body.size(); ++at) {
      std::optional<Accumulation> accumulation = accumulation_of(body[at], lets);
      if (!accumulation) continue;
      Ex read = build_.r(accumulation->reg);
      std::size_t reads = 0;
      for_each_statement(body, [&](const Stmt& statement) {
        for (Ex expression : expressions(statement)) {
          if (any_expression(exprs(), expression, [&](Ex inner) { return inner == read; })) ++reads;
        }
      });
      if (reads == 1) found.push_back(*accumulation);
    }
    return found;
  }

  std::optional<Accumulation> accumulation_of(const Stmt& statement,
                                              const std::unordered_map<Reg, Ex>& lets) {
    if (const auto* ring = statement.as<stmt::Ring>()) {
      bool adds = ring->op == RingOp::Add && !ring->declare && !ring->guard;
      if (!adds || ring->left != build_.r(ring->reg)) return std::nullopt;
      return Accumulation{ring->reg, ring->right, false};
    }
    const auto* assign = statement.as<stmt::Assign>();
    if (!assign) return std::nullopt;
    Ex so_far = build_.r(assign->reg);
    Ex value = through_copies(exprs(), assign->value, lets);
    if (auto call = exprs().as<ex::Call>(value)) {
      bool extremum = call->fun == Fun::Min || call->fun == Fun::Max;
      if (extremum && call->first == so_far && call->second)
        return Accumulation{assign->reg, *call->second, true};
    }
    if (auto selection = exprs().as<ex::Sel>(value); selection && selection->otherwise == so_far) {
      auto better = exprs().as<ex::Bin>(selection->condition);
      bool compares = better && (better->op == BOp::ILt || better->op == BOp::IGt) &&
                      better->left == selection->then && better->right == so_far;
      if (compares) return Accumulation{assign->reg, selection->then, true};
    }
    return std::nullopt;
  }

  /// Whether every pass after one in which the state stands still leaves the accumulation as it
  /// is: an extremum takes in the same term again, as the term reads only the state, and a sum
  /// takes in 0, as the term is 0 wherever the state stands still.
  bool still_accumulates(const Accumulation& accumulation, const Stillness& still,
                         const std::unordered_map<Reg, Ex>& lets, const RegSet& accumulated) {
    std::unordered_map<Ex, Ex> done;
    Ex whole = written_in(accumulation.term, lets, std::nullopt, done);
    if (accumulation.extremum) {
      return !any_expression(exprs(), whole, [&](Ex inner) {
        auto read = exprs().as<ex::R>(inner);
        return read && accumulated.contains(read->reg);
      });
    }
    std::unordered_map<Ex, Ex> known_done;
    Ex condition = written_in(*still.condition, lets, std::nullopt, known_done);
    std::unordered_map<Ex, Ex> assumed_done;
    return written_in(accumulation.term, lets, Known{condition, still.holds}, assumed_done) ==
           build_.integer(0);
  }

  /// A condition taken to be known.
  struct Known {
    Ex condition;
    bool holds;
  };

  /// The expression with the definitions of the pass written in, and where a condition is known,
  /// that condition as its truth and each selection on it as its arm.
  Ex written_in(Ex expression, const std::unordered_map<Reg, Ex>& lets, std::optional<Known> known,
                std::unordered_map<Ex, Ex>& done) {
    if (auto found = done.find(expression); found != done.end()) return found->second;
    Ex result = expression;
    if (auto read = exprs().as<ex::R>(expression)) {
      if (auto let = lets.find(read->reg); let != lets.end())
        result = written_in(let->second, lets, known, done);
    } else {
      base::SmallVector<Ex, 3> own = operands(exprs()[expression]);
      base::SmallVector<Ex, 3> changed;
      for (Ex operand : own) changed.push_back(written_in(operand, lets, known, done));
      if (!std::ranges::equal(own, changed)) result = build_.with_operands(expression, changed);
    }
    if (known && result == known->condition) result = build_.boolean(known->holds);
    if (auto selection = exprs().as<ex::Sel>(result)) {
      if (auto truth = exprs().as<ex::B>(selection->condition))
        result = truth->value ? selection->then : selection->otherwise;
    }
    done.emplace(expression, result);
    return result;
  }

  /// Whether the statement writes nothing but registers, and takes nothing from scratch.
  static bool changes_only_registers(const Stmt& statement) {
    return !holds<stmt::Alloc, stmt::Free, stmt::Store, stmt::Copy, stmt::MapArg, stmt::PortSet,
                  stmt::OutStore, stmt::OutCopy, stmt::Return>(statement);
  }

  /// Adds the registers that the statement defines to `defined`, and those that it changes after
  /// their definition to `changed`.
  static void sort_writes(const Stmt& statement, RegSet& defined, RegSet& changed) {
    if (const auto* assign = statement.as<stmt::Assign>()) {
      changed.insert(assign->reg);
    } else if (const auto* ring = statement.as<stmt::Ring>(); ring && !ring->declare) {
      changed.insert(ring->reg);
    } else if (const auto* reduce = statement.as<stmt::MapReduce>()) {
      defined.insert(reduce->variable);
      for (const auto& lane : reduce->lanes) changed.insert(lane.accumulator);
    } else {
      for (Reg reg : written(statement)) defined.insert(reg);
    }
  }

  bool any_reads(const Block& body, Reg reg) {
    Ex read = build_.r(reg);
    return any_statement(body, [&](const Stmt& statement) {
      return std::ranges::any_of(expressions(statement), [&](Ex expression) {
        return any_expression(exprs(), expression, [&](Ex inner) { return inner == read; });
      });
    });
  }

  /// Where the assignment gives its register back: always, where it assigns the register itself,
  /// or where a selection of it is taken.
  std::optional<Stillness> stillness(const stmt::Assign& assign,
                                     const std::unordered_map<Reg, Ex>& lets) const {
    auto is_itself = [&](Ex expression) {
      auto read = exprs().as<ex::R>(through_copies(exprs(), expression, lets));
      return read && read->reg == assign.reg;
    };
    Ex value = through_copies(exprs(), assign.value, lets);
    if (is_itself(value)) return Stillness{};
    auto selection = exprs().as<ex::Sel>(value);
    if (!selection) return std::nullopt;
    Ex condition = through_copies(exprs(), selection->condition, lets);
    if (is_itself(selection->otherwise)) return Stillness{condition, false, selection->condition};
    if (is_itself(selection->then)) return Stillness{condition, true, selection->condition};
    return std::nullopt;
  }

  Unit& unit_;
  Builder build_;
};

}  // namespace

void settle_folds(Unit& unit) { Settler(unit).settle(unit.body); }

}  // namespace sorvel::kernel::lower
