#include "sorvel/kernel/lower/jam_sites.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/os/processor.h"
#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/shared_loops.h"
#include "sorvel/kernel/lower/unroll.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// Whether a statement is a register's definition or change, or a branch of such statements.
bool straight(const Stmt& statement) {
  if (statement.as<stmt::Let>() || statement.as<stmt::Assign>()) return true;
  const auto* branch = statement.as<stmt::If>();
  return branch && std::ranges::all_of(branch->then, straight) &&
         std::ranges::all_of(branch->otherwise, straight);
}

/// How many times an expression reads `reg`.
std::size_t reads_of(const Exprs& exprs, Ex expression, Reg reg) {
  std::vector<Reg> regs;
  regs_in(exprs, expression, regs);
  return static_cast<std::size_t>(std::ranges::count(regs, reg));
}

/// The registers of a loop's body, as its passes use them.
struct Registers {
  RegSet own;  ///< Each pass of a block has its own copy.
  /// Of `own`, those that the body's first statements set afresh and nothing else writes, as the
  /// position of the site in its box.
  RegSet set_out;
  RegSet raised;   ///< Flags that every pass only raises, which the passes share.
  RegSet varying;  ///< All that the body writes, and the loop's variable.
};

/// What a loop's body is made of, where its passes may run side by side in a block.
struct Shape {
  std::vector<std::size_t> loops;  ///< The places of the loops in the body.
  bool head = false;  ///< The first loop starts at a bound that does not move with the pass.
  bool tail = false;  ///< The last loop ends at a bound that does not move with the pass.
  Registers registers;
};

class Jam : Builder {
 public:
  explicit Jam(Unit& unit) : Builder(unit), sites_(jammed_sites(unit.realization.run)) {}

  void jam_in(Block& block) {
    Block out;
    std::vector<std::pair<stmt::For, Reg>> jammed_loops;  ///< With the register of their blocks.
    for (Stmt& statement : block) {
      for (const auto& [loop, blocks] : jammed_loops) run_again_in_blocks(statement, loop, blocks);
      const auto* loop = statement.as<stmt::For>();
      std::optional<Shape> shape = loop ? shape_of(*loop) : std::nullopt;
      if (!shape) {
        for (Block* inner : blocks(statement)) jam_in(*inner);
        out.push_back(std::move(statement));
        continue;
      }
      Reg blocks = reg("blocks", Ty::Int);
      append(out, jammed(*loop, *shape, blocks));
      jammed_loops.emplace_back(*loop, blocks);
    }
    block = std::move(out);
  }

 private:
  const Exprs& exprs() const { return unit().exprs; }

  /// The registers of the body, where its passes are free of one another.
  std::optional<Registers> registers_of(const stmt::For& loop) {
    Registers out;
    RegSet defined;
    for_each_statement(loop.body, [&](const Stmt& statement) {
      if (const auto* inner = statement.as<stmt::For>()) defined.insert(inner->variable);
      if (const auto* let = statement.as<stmt::Let>()) defined.insert(let->reg);
    });
    RegSet written;
    std::unordered_map<Reg, std::size_t> writes;
    for_each_statement(loop.body, [&](const Stmt& statement) {
      for (Reg reg : lower::written(statement)) {
        written.insert(reg);
        ++writes[reg];
      }
    });
    RegSet fresh = set_afresh(unit(), loop);
    for (Reg reg : written) {
      if (defined.contains(reg)) {
        out.own.insert(reg);
      } else if (only_raised(loop.body, reg)) {
        out.raised.insert(reg);
      } else if (fresh.contains(reg) && writes[reg] == 1) {
        out.own.insert(reg);
        out.set_out.insert(reg);
      } else {
        return std::nullopt;
      }
    }
    out.varying = std::move(written);
    out.varying.insert(loop.variable);
    return out;
  }

  /// Whether every write of `reg` is `reg <- reg or c`, and nothing else reads it.
  bool only_raised(const Block& body, Reg reg) {
    std::size_t raises = 0;
    std::size_t reads = 0;
    bool plain = true;
    for_each_statement(body, [&](const Stmt& statement) {
      for (Ex expression : expressions(statement)) reads += reads_of(exprs(), expression, reg);
      const auto* assign = statement.as<stmt::Assign>();
      if (!assign || assign->reg != reg) return;
      auto raise = exprs().as<ex::Bin>(assign->value);
      Ex flag = r(reg);
      plain =
          plain && raise && raise->op == BOp::Or && (raise->left == flag) != (raise->right == flag);
      ++raises;
    });
    return plain && reads == raises && unit().reg(reg).ty == Ty::Bool;
  }

  /// Whether the body stores to no plane that it loads from.
  bool stores_apart(const Block& body) {
    std::unordered_set<Ex> stored;
    for_each_statement(body, [&](const Stmt& statement) {
      if (const auto* store = statement.as<stmt::Store>()) stored.insert(store->plane);
    });
    return !any_statement(body, [&](const Stmt& statement) {
      return std::ranges::any_of(expressions(statement), [&](Ex expression) {
        return any_expression(exprs(), expression, [&](Ex inner) {
          auto load = exprs().as<ex::Load>(inner);
          return load && stored.contains(load->plane);
        });
      });
    });
  }

  std::optional<Shape> shape_of(const stmt::For& loop) {
    Shape shape;
    for (std::size_t at = 0; at < loop.body.size(); ++at) {
      const Stmt& statement = loop.body[at];
      const auto* inner = statement.as<stmt::For>();
      bool plain = inner ? std::ranges::all_of(inner->body, straight)
                         : straight(statement) || statement.as<stmt::Store>();
      if (!plain) return std::nullopt;
      if (inner) shape.loops.push_back(at);
    }
    if (shape.loops.empty() || !stores_apart(loop.body) ||
        any_statement(loop.body, [&](const Stmt& inner) { return fails_itself(unit(), inner); })) {
      return std::nullopt;
    }
    std::optional<Registers> registers = registers_of(loop);
    if (!registers) return std::nullopt;
    RegisterReads moves(exprs(), registers->varying);
    const auto& first = *loop.body[shape.loops.front()].as<stmt::For>();
    const auto& last = *loop.body[shape.loops.back()].as<stmt::For>();
    bool moving = std::ranges::any_of(shape.loops, [&](std::size_t at) {
      const auto& inner = *loop.body[at].as<stmt::For>();
      return moves(inner.lower) || moves(inner.upper);
    });
    shape.head = !moves(first.lower);
    shape.tail = !moves(last.upper) && !(shape.loops.size() == 1 && shape.head) &&
                 set_before_loops(loop, shape.loops.front(), last.lower);
    shape.registers = std::move(*registers);
    if (!moving || !(shape.head || shape.tail)) return std::nullopt;
    return shape;
  }

  /// Whether the registers that `bound` reads, of those the body writes, are all defined before
  /// the first loop and written nowhere after it.
  bool set_before_loops(const stmt::For& loop, std::size_t first_loop, Ex bound) {
    std::vector<Reg> regs;
    regs_in(exprs(), bound, regs);
    RegSet later;
    for (std::size_t at = first_loop; at < loop.body.size(); ++at) {
      for (Reg reg : written_within(loop.body[at])) later.insert(reg);
    }
    return std::ranges::none_of(regs, [&](Reg reg) { return later.contains(reg); });
  }

  /// One pass of a block: its registers, and the replacements that its copies read.
  struct Lane {
    std::unordered_map<Reg, Reg> renamed;
    Replacements replace;
  };

  Lane lane(const Registers& registers, Reg variable, Ex site) {
    Lane out;
    for (Reg reg : registers.own) {
      RegDef definition = unit().reg(reg);
      Reg fresh = this->reg(definition.name, definition.ty);
      out.renamed.emplace(reg, fresh);
      out.replace.emplace(r(reg), r(fresh));
    }
    out.replace.emplace(r(variable), site);
    return out;
  }

  Block copy(const Block& statements, const Lane& lane, Replacements extra = {}) {
    Block out = statements;
    rename(out, lane.renamed);
    for (const auto& each : lane.replace) extra.emplace(each);
    substitute(out, extra);
    return out;
  }

  Ex at_lane(Ex expression, const Lane& lane) {
    std::unordered_map<Ex, Ex> done;
    return substituted(expression, lane.replace, done);
  }

  /// A pass's own copy of a loop inside it, over other bounds.
  Stmt lane_loop(const stmt::For& inner, const Lane& lane, Ex lower, Ex upper) {
    Reg variable = lane.renamed.at(inner.variable);
    return stmt::For{variable, lower, upper, copy(inner.body, lane, {})};
  }

  /// A loop inside the passes of a block, over bounds that they share, with a copy of its body
  /// for each pass, side by side.
  Stmt shared_loop(const stmt::For& inner, const std::vector<Lane>& lanes, Ex lower, Ex upper) {
    Reg variable = reg(unit().reg(inner.variable).name, Ty::Int);
    Block body;
    for (const Lane& each : lanes) {
      for (Stmt& statement : copy(inner.body, each, {{r(inner.variable), r(variable)}})) {
        body.push_back(std::move(statement));
      }
    }
    return stmt::For{variable, lower, upper, std::move(body)};
  }

  /// The least or the greatest of the lanes' values of a bound, defined in `out`.
  Ex extreme(Block& out, Ex bound, const std::vector<Lane>& lanes, BOp keeps, const char* name) {
    Ex kept = at_lane(bound, lanes.front());
    for (std::size_t at = 1; at < lanes.size(); ++at) {
      Ex value = at_lane(bound, lanes[at]);
      kept = sel(bin(keeps, value, kept), value, kept);
    }
    Reg reg = this->reg(name, Ty::Int);
    out.push_back(stmt::Let{reg, kept});
    return r(reg);
  }

  Ex greater(Ex a, Ex b) { return sel(bin(BOp::ILt, a, b), b, a); }
  Ex lesser(Ex a, Ex b) { return sel(bin(BOp::ILt, a, b), a, b); }

  /// The passes of a block, their own work, and the loops that they share.
  Block block_of(const stmt::For& loop, const Shape& shape, Ex first_site) {
    const Block& body = loop.body;
    std::size_t first_at = shape.loops.front();
    std::size_t last_at = shape.loops.back();
    const auto& first = *body[first_at].as<stmt::For>();
    const auto& last = *body[last_at].as<stmt::For>();
    Block out;
    std::vector<Lane> lanes;
    for (std::int64_t site = 0; site < sites_; ++site) {
      Reg position = reg(unit().reg(loop.variable).name, Ty::Int);
      out.push_back(stmt::Let{position, bin(BOp::IAdd, first_site, integer(site))});
      lanes.push_back(lane(shape.registers, loop.variable, r(position)));
    }
    Block before(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(first_at));
    Block after(body.begin() + static_cast<std::ptrdiff_t>(last_at) + 1, body.end());
    for (const Lane& each : lanes) append(out, copy(before, each));

    std::optional<Ex> head_end;
    if (shape.head) {
      head_end = extreme(out, first.upper, lanes, BOp::ILt, "shared_end");
      out.push_back(shared_loop(first, lanes, first.lower, *head_end));
    }
    std::optional<Ex> tail_start;
    if (shape.tail) tail_start = extreme(out, last.lower, lanes, BOp::IGt, "shared_start");
    for (const Lane& each : lanes) {
      for (std::size_t at = first_at; at <= last_at; ++at) {
        const auto* inner = body[at].as<stmt::For>();
        if (!inner) {
          append(out, copy(Block{body[at]}, each));
          continue;
        }
        Ex lower = at_lane(inner->lower, each);
        Ex upper = at_lane(inner->upper, each);
        if (at == first_at && head_end) lower = greater(inner->lower, *head_end);
        if (at == last_at && tail_start) upper = lesser(*tail_start, inner->upper);
        out.push_back(lane_loop(*inner, each, lower, upper));
      }
    }
    if (tail_start) out.push_back(shared_loop(last, lanes, *tail_start, last.upper));
    for (const Lane& each : lanes) append(out, copy(after, each));
    define_first_assignments(out, lanes, shape.registers.set_out);
    return out;
  }

  /// The first statements of a block, which set each register of `set_out` to what the block's
  /// last pass sets it to, as the loop's last pass leaves it. They come first, so that a share of
  /// the blocks still sets them afresh at each pass.
  Block last_sites_values(const stmt::For& loop, const RegSet& set_out, Ex last_site) {
    Block out;
    Replacements last{{r(loop.variable), last_site}};
    for (const Stmt& statement : loop.body) {
      const auto* assign = statement.as<stmt::Assign>();
      if (!assign || !set_out.contains(assign->reg)) break;
      std::unordered_map<Ex, Ex> done;
      out.push_back(stmt::Assign{assign->reg, substituted(assign->value, last, done)});
    }
    return out;
  }

  static void append(Block& out, Block statements) {
    for (Stmt& statement : statements) out.push_back(std::move(statement));
  }

  /// Makes each lane's first assignment of a register that the body sets afresh its definition.
  static void define_first_assignments(Block& block, const std::vector<Lane>& lanes,
                                       const RegSet& set_out) {
    RegSet lane_regs;
    for (const Lane& each : lanes) {
      for (Reg reg : set_out) lane_regs.insert(each.renamed.at(reg));
    }
    for (Stmt& statement : block) {
      const auto* assign = statement.as<stmt::Assign>();
      if (!assign || !lane_regs.erase(assign->reg)) continue;
      statement = stmt::Let{assign->reg, assign->value};
    }
  }

  /// The loop over the whole blocks of its passes, the number of which `blocks` holds: each pass
  /// of it sets first the registers that the body sets afresh, as the block's last site does, so
  /// that a share of the blocks sets them afresh too, and then runs the block's sites side by side
  /// where `shape` is given, or else one by one as written. The short block past them runs in a
  /// loop of its own (`past_blocks`), so that every site of a block lies within the loop's bounds
  /// by the ranges of the block's count alone, and no block branches to a copy that runs its sites
  /// one by one, whose ending the optimiser would merge with the block's. Both loops are shared
  /// out over threads, each share taking whole blocks of the first and a site or none of the
  /// second.
  Stmt in_blocks(const stmt::For& loop, Reg blocks, const RegSet& set_out,
                 const std::optional<Shape>& shape) {
    Reg block = reg("block", Ty::Int);
    Ex first_site = bin(BOp::IAdd, loop.lower, bin(BOp::IMul, r(block), integer(sites_)));
    Ex whole_end = bin(BOp::IAdd, first_site, integer(sites_));
    Block body = last_sites_values(loop, set_out, bin(BOp::ISub, whole_end, integer(1)));
    if (shape) {
      append(body, block_of(loop, *shape, first_site));
    } else {
      body.push_back(stmt::For{loop.variable, first_site, whole_end, loop.body});
    }
    return stmt::For{block, integer(0), r(blocks), std::move(body)};
  }

  /// The passes past the last whole block, one by one as written.
  Stmt past_blocks(const stmt::For& loop, Reg blocks) {
    Ex first = bin(BOp::IAdd, loop.lower, bin(BOp::IMul, r(blocks), integer(sites_)));
    return stmt::For{loop.variable, first, loop.upper, loop.body};
  }

  /// The loop in whole blocks, and how many there are, defined before it, then the passes past
  /// them.
  Block jammed(const stmt::For& loop, const Shape& shape, Reg blocks) {
    Block out;
    Ex span = bin(BOp::ISub, loop.upper, loop.lower);
    out.push_back(stmt::Let{blocks, sel(bin(BOp::IGt, span, integer(0)),
                                        bin(BOp::IDiv, span, integer(sites_)), integer(0))});
    out.push_back(in_blocks(loop, blocks, shape.registers.set_out, shape));
    out.push_back(past_blocks(loop, blocks));
    return out;
  }

  /// Where `statement` runs the passes of a jammed loop again, as where a row's middle raised its
  /// flag, it runs them in the same blocks and the same passes past them, so that a share of the
  /// blocks runs its own again.
  void run_again_in_blocks(Stmt& statement, const stmt::For& jammed_loop, Reg blocks) {
    auto* branch = statement.as<stmt::If>();
    if (!branch) return;
    Block then;
    for (Stmt& again : branch->then) {
      const auto* loop = again.as<stmt::For>();
      if (!loop || loop->variable != jammed_loop.variable || loop->lower != jammed_loop.lower ||
          loop->upper != jammed_loop.upper) {
        then.push_back(std::move(again));
        continue;
      }
      then.push_back(in_blocks(*loop, blocks, set_afresh(unit(), *loop), std::nullopt));
      then.push_back(past_blocks(*loop, blocks));
    }
    branch->then = std::move(then);
  }

  using Builder::bin;
  using Builder::integer;
  using Builder::r;
  using Builder::reg;
  using Builder::sel;
  using Builder::unit;

  std::int64_t sites_;  ///< Of each block.
};

}  // namespace

std::int64_t jammed_sites(spec::Width run) {
  // The back end compiles for the processor that runs it; a machine with registers narrower than
  // AVX's takes two of them to a block, as one with AVX's did before its wider registers.
  std::int64_t bits = std::max(platform::os::widest_vector_bits(), 256);
  return bits / (run == spec::Width::F32 ? 32 : 64);
}

void jam_sites(Unit& unit) { Jam(unit).jam_in(unit.body); }

}  // namespace sorvel::kernel::lower
