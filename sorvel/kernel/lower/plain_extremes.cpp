#include "sorvel/kernel/lower/plain_extremes.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// A fold of a sample into a Real register by `Fun::Max` or `Fun::Min`: an `Assign` of the call,
/// or, as a `reduce` is lowered, a `Let` of the call that only the `Assign` after it reads.
struct Fold {
  Stmt* call;    ///< The statement that computes the call.
  Stmt* assign;  ///< The statement that changes the register.
  Reg accumulator;
  Fun fun;
  Ex sample;
  bool first;  ///< The register is the first operand, so that the first NaN is the answer.
  const Block* holder = nullptr;  ///< The block that holds the statements.
  std::size_t place = 0;          ///< The statement of the run's block that is or holds `assign`.

  std::size_t statements() const { return call == assign ? 1 : 2; }
  std::size_t position() const { return static_cast<std::size_t>(assign - holder->data()); }
};

/// What statements, with those inside them, do to a register.
struct Touches {
  std::vector<Fold> folds;
  bool repeated = false;   ///< A fold lies within a loop.
  bool otherwise = false;  ///< They touch the register other than by a fold, or leave the loop.
};

/// The statements of a block from `start` below `end`, which touch a register only by folds.
struct Run {
  Reg accumulator;
  std::size_t start;
  bool from_number;  ///< The register starts from a constant that is not NaN.
  std::size_t end = 0;
  Touches touches;

  const std::vector<Fold>& folds() const { return touches.folds; }
  bool first() const { return folds().front().first; }

  bool worth_it() const {
    bool one_way = std::ranges::all_of(
        folds(), [&](const Fold& fold) { return fold.first == folds().front().first; });
    return !folds().empty() && one_way && (touches.repeated || folds().size() > 1);
  }
};

/// Where statements stand within the statement of a run's block that holds them.
struct Within {
  Reg accumulator;
  const Block* block;  ///< The run's.
  std::size_t place;   ///< That statement's.
  bool loop;           ///< A loop between the two holds them.
  bool breakable;      ///< A `Loop` between the two holds them, which a `Break` leaves.
};

Ex& value_of(Stmt& statement) {
  if (auto* let = statement.as<stmt::Let>()) return let->value;
  return statement.as<stmt::Assign>()->value;
}

class Extremes : Builder {
 public:
  explicit Extremes(Unit& unit) : Builder(unit) {}

  void rewrite(Block& block) {
    std::vector<Run> runs;
    for (Reg accumulator : folded_in(block)) {
      for (Run& run : runs_of(block, accumulator)) runs.push_back(std::move(run));
    }
    for (const std::vector<Run*>& group : keepers_of(runs)) keep_aside(block, group);
    place_inserted(block);
    for (Stmt& statement : block) {
      for (Block* inner : blocks(statement)) rewrite(*inner);
    }
  }

 private:
  const Exprs& exprs() const { return unit().exprs; }

  /// The fold whose statements start at `at`, if one does.
  std::optional<Fold> fold_at(Block& holder, std::size_t at) {
    Stmt& statement = holder[at];
    if (auto* assign = statement.as<stmt::Assign>()) return fold_of(statement, statement, *assign);
    auto* let = statement.as<stmt::Let>();
    if (!let || at + 1 == holder.size()) return std::nullopt;
    auto* assign = holder[at + 1].as<stmt::Assign>();
    if (!assign || assign->value != r(let->reg) || read_after(holder, at + 2, let->reg)) {
      return std::nullopt;
    }
    return fold_of(statement, holder[at + 1], *assign);
  }

  /// Whether a statement of the block from `from` on, or one inside it, reads the register.
  bool read_after(const Block& block, std::size_t from, Reg reg) const {
    RegSet only{reg};
    RegisterReads reads(exprs(), only);
    return std::any_of(block.begin() + static_cast<std::ptrdiff_t>(from), block.end(),
                       [&](const Stmt& statement) {
                         return any_statement(statement, [&](const Stmt& inner) {
                           return std::ranges::any_of(expressions(inner), reads);
                         });
                       });
  }

  std::optional<Fold> fold_of(Stmt& call_statement, Stmt& assign_statement,
                              const stmt::Assign& assign) {
    if (unit().reg(assign.reg).ty != Ty::Real) return std::nullopt;
    auto call = exprs().as<ex::Call>(value_of(call_statement));
    if (!call || (call->fun != Fun::Max && call->fun != Fun::Min) || !call->second) {
      return std::nullopt;
    }
    Ex so_far = r(assign.reg);
    bool first = call->first == so_far;
    if (!first && *call->second != so_far) return std::nullopt;
    Ex sample = first ? *call->second : call->first;
    bool reads_itself = any_expression(exprs(), sample, [&](Ex expression) {
      auto read = exprs().as<ex::R>(expression);
      return read && read->reg == assign.reg;
    });
    if (reads_itself) return std::nullopt;
    return Fold{&call_statement, &assign_statement, assign.reg, call->fun, sample, first};
  }

  /// The registers that the block folds, at any depth, each once, in order.
  std::vector<Reg> folded_in(Block& block) {
    std::vector<Reg> folded;
    auto add = [&](Reg reg) {
      if (std::ranges::find(folded, reg) == folded.end()) folded.push_back(reg);
    };
    for (std::size_t at = 0; at < block.size(); ++at) {
      if (std::optional<Fold> fold = fold_at(block, at)) add(fold->accumulator);
      for (Block* inner : blocks(block[at])) std::ranges::for_each(folded_in(*inner), add);
    }
    return folded;
  }

  /// The runs of the block that fold `accumulator` at least twice or within a loop.
  std::vector<Run> runs_of(Block& block, Reg accumulator) {
    RegSet only{accumulator};
    RegisterReads reads(exprs(), only);
    std::vector<Run> runs;
    std::optional<Run> open;
    auto close = [&](std::size_t end) {
      if (open && open->worth_it()) {
        open->end = end;
        runs.push_back(std::move(*open));
      }
      open.reset();
    };
    for (std::size_t at = 0; at < block.size();) {
      Touches touches;
      std::size_t next = touch(block, at, {accumulator, &block, at, false, false}, reads, touches);
      if (touches.otherwise) {
        close(at);
      } else {
        if (!open) open = Run{accumulator, at, starts_from_number(block, at, accumulator)};
        std::ranges::move(touches.folds, std::back_inserter(open->touches.folds));
        open->touches.repeated |= touches.repeated;
      }
      at = next;
    }
    close(block.size());
    return runs;
  }

  /// Takes in the fold of the register that starts at `at`, or the statement there with those
  /// inside it, and answers where the next statement starts. A fold at the run's own block stands
  /// at the place of the statement that changes the register.
  std::size_t touch(Block& holder, std::size_t at, Within within, RegisterReads& reads,
                    Touches& touches) {
    if (std::optional<Fold> fold = fold_at(holder, at);
        fold && fold->accumulator == within.accumulator) {
      fold->holder = &holder;
      fold->place = within.place + (&holder == within.block ? fold->statements() - 1 : 0);
      touches.folds.push_back(*fold);
      touches.repeated |= within.loop;
      return at + fold->statements();
    }
    Stmt& statement = holder[at];
    base::SmallVector<Reg, 4> writes = written(statement);
    if ((statement.as<stmt::Break>() && !within.breakable) ||
        std::ranges::find(writes, within.accumulator) != writes.end() ||
        std::ranges::any_of(expressions(statement), reads)) {
      touches.otherwise = true;
      return at + 1;
    }
    bool breakable = statement.as<stmt::Loop>() != nullptr;
    bool loop = breakable || statement.as<stmt::For>() || is_map_form(statement);
    Within inside{within.accumulator, within.block, within.place, within.loop || loop,
                  within.breakable || breakable};
    for (Block* inner : blocks(statement)) {
      for (std::size_t held = 0; held < inner->size();) {
        held = touch(*inner, held, inside, reads, touches);
      }
    }
    return at + 1;
  }

  bool starts_from_number(const Block& block, std::size_t start, Reg accumulator) const {
    if (start == 0) return false;
    const Stmt& before = block[start - 1];
    std::optional<Ex> value;
    if (const auto* let = before.as<stmt::Let>(); let && let->reg == accumulator)
      value = let->value;
    if (const auto* assign = before.as<stmt::Assign>(); assign && assign->reg == accumulator) {
      value = assign->value;
    }
    auto number = value ? exprs().as<ex::F>(*value) : std::nullopt;
    return number && !std::isnan(number->value);
  }

  /// The runs, gathered into those that share a keeper.
  static std::vector<std::vector<Run*>> keepers_of(std::vector<Run>& runs) {
    std::vector<std::vector<Run*>> groups;
    for (Run& run : runs) {
      auto shares = [&](std::vector<Run*> group) {
        group.push_back(&run);
        return share_a_keeper(group);
      };
      auto found = std::ranges::find_if(groups, shares);
      if (found == groups.end()) {
        groups.push_back({&run});
      } else {
        found->push_back(&run);
      }
    }
    return groups;
  }

  /// Whether the runs fold the same samples, at the same places and one way, so that one keeper
  /// serves them all; each of its takings must lie within every run.
  static bool share_a_keeper(const std::vector<Run*>& group) {
    const Run& lead = *group.front();
    for (const Run* run : group) {
      bool alike = run->first() == lead.first() && run->folds().size() == lead.folds().size() &&
                   (!run->first() || run->from_number);
      if (!alike) return false;
      for (std::size_t at = 0; at < lead.folds().size(); ++at) {
        const Fold& fold = run->folds()[at];
        if (fold.holder != lead.folds()[at].holder || fold.sample != lead.folds()[at].sample) {
          return false;
        }
      }
    }
    for (std::size_t at = 0; at < lead.folds().size(); ++at) {
      std::size_t place = earliest(group, at).place;
      bool within = std::ranges::all_of(
          group, [&](const Run* run) { return run->start <= place && place < run->end; });
      if (!within) return false;
    }
    return true;
  }

  /// The first in its block of the runs' folds at `at`.
  static const Fold& earliest(const std::vector<Run*>& group, std::size_t at) {
    const Fold* first = &group.front()->folds()[at];
    for (const Run* run : group) {
      if (run->folds()[at].position() < first->position()) first = &run->folds()[at];
    }
    return *first;
  }

  void keep_aside(Block& block, const std::vector<Run*>& group) {
    const Run& lead = **std::ranges::min_element(
        group, [](const Run* a, const Run* b) { return a->start < b->start; });
    bool first = lead.first();
    Reg keeper = reg(unit().reg(lead.accumulator).name + "_nan", Ty::Real);
    Ex kept = r(keeper);
    before_[&block[lead.start]].push_back(
        stmt::Let{keeper, first ? r(lead.accumulator) : real(0.0)});
    for (std::size_t at = 0; at < lead.folds().size(); ++at) {
      const Fold& taken = earliest(group, at);
      Ex sample = held(taken);
      Ex taken_in = first ? sel(call(Fun::IsNan, kept), kept, sample)
                          : sel(call(Fun::IsNan, sample), sample, kept);
      after_[taken.assign].push_back(stmt::Assign{keeper, taken_in});
      for (const Run* run : group) plain(run->folds()[at], sample);
    }
    for (const Run* run : group) {
      Ex so_far = r(run->accumulator);
      after_[&block[run->end - 1]].push_back(
          stmt::Assign{run->accumulator, sel(call(Fun::IsNan, kept), kept, so_far)});
    }
  }

  /// The fold's sample, in a register of its own unless it is one already or a constant, so that
  /// the fold and its keeper read it once.
  Ex held(const Fold& fold) {
    ExNode node = exprs()[fold.sample];
    if (std::holds_alternative<ex::R>(node) || std::holds_alternative<ex::F>(node)) {
      return fold.sample;
    }
    Reg sample = reg(unit().reg(fold.accumulator).name + "_sample", Ty::Real);
    before_[fold.call].push_back(stmt::Let{sample, fold.sample});
    return r(sample);
  }

  void plain(const Fold& fold, Ex sample) {
    Ex so_far = r(fold.accumulator);
    BOp beyond = fold.fun == Fun::Max ? BOp::Gt : BOp::Lt;
    value_of(*fold.call) = fold.first ? sel(bin(beyond, so_far, sample), so_far, sample)
                                      : sel(bin(beyond, sample, so_far), sample, so_far);
  }

  /// Puts the statements kept for before and after others in their places, at any depth.
  void place_inserted(Block& block) {
    if (before_.empty() && after_.empty()) return;
    Block out;
    out.reserve(block.size());
    for (Stmt& statement : block) {
      for (Block* inner : blocks(statement)) place_inserted(*inner);
      auto before = before_.extract(&statement);
      auto after = after_.extract(&statement);
      if (before) std::ranges::move(before.mapped(), std::back_inserter(out));
      out.push_back(std::move(statement));
      if (after) std::ranges::move(after.mapped(), std::back_inserter(out));
    }
    block = std::move(out);
  }

  std::unordered_map<const Stmt*, Block> before_;
  std::unordered_map<const Stmt*, Block> after_;
};

}  // namespace

void plain_extremes(Unit& unit) { Extremes(unit).rewrite(unit.body); }

}  // namespace sorvel::kernel::lower
