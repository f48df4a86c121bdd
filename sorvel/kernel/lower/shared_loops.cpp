#include "sorvel/kernel/lower/shared_loops.h"

#include <algorithm>
#include <limits>
#include <span>
#include <unordered_map>

#include "base/checked.h"
#include "base/function_ref.h"
#include "sorvel/kernel/lower/real_functions.h"
#include "sorvel/kernel/lower/tile_reductions.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

const Stmt& statement_at(const Block& body, const LoopPlace& place) {
  const Block* block = &body;
  for (std::size_t level = 0; level + 1 < place.size(); level += 2) {
    const auto& branch = *(*block)[place[level]].as<stmt::If>();
    block = place[level + 1] == 0 ? &branch.then : &branch.otherwise;
  }
  return (*block)[place.back()];
}

/// The places of the scratch planes that a field answer is made of, all in the unit's body.
std::vector<LoopPlace> answer_planes(const Unit& unit) {
  std::vector<LoopPlace> places;
  const auto* field = unit.answer ? std::get_if<val::Field>(&*unit.answer) : nullptr;
  if (!field) return places;
  for (std::size_t position = 0; position < unit.body.size(); ++position) {
    const auto* alloc = unit.body[position].as<stmt::Alloc>();
    if (alloc && std::ranges::any_of(field->planes, [&](Ex plane) {
          auto read = unit.exprs.as<ex::R>(plane);
          return read && read->reg == alloc->reg;
        })) {
      places.push_back({position});
    }
  }
  return places;
}

/// The plane registers that name a written field's buffers, or a plane of the answer.
RegSet written_buffers(const Unit& unit, const std::vector<LoopPlace>& answer_planes) {
  RegSet buffers;
  for (const LoopPlace& place : answer_planes) buffers.insert(shared_plane(unit.body, place).reg);
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* let = statement.as<stmt::Let>();
    if (!let) return;
    auto port = unit.exprs.as<ex::Port>(let->value);
    if (port && port->part == PortPart::OutPlane) buffers.insert(let->reg);
  });
  return buffers;
}

/// The buffers among `buffers` that a pass may read at a site of another share: all but those of a
/// field written in place, which each site reads only where it writes it.
RegSet read_across_shares(const Unit& unit, RegSet buffers) {
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* let = statement.as<stmt::Let>();
    auto port = let ? unit.exprs.as<ex::Port>(let->value) : std::nullopt;
    if (port && port->part == PortPart::OutPlane && unit.port(port->slot).in_place) {
      buffers.erase(let->reg);
    }
  });
  return buffers;
}

RegSet written_in_place(const RegSet& buffers, const RegSet& read_across) {
  RegSet in_place;
  for (Reg reg : buffers) {
    if (!read_across.contains(reg)) in_place.insert(reg);
  }
  return in_place;
}

bool reads(const Unit& unit, Ex expression, Reg reg) {
  return any_expression(unit.exprs, expression, [&](Ex inner) {
    auto read = unit.exprs.as<ex::R>(inner);
    return read && read->reg == reg;
  });
}

/// Whether a statement at any depth reads the planes that `names_a_buffer` names, other than to
/// store to one: a written field's buffers, or those that shared loops fill.
template <class Where>
bool reads_buffers(const Unit& unit, const Where& where, RegisterReads& names_a_buffer) {
  return any_statement(where, [&](const Stmt& statement) {
    for (Ex expression : expressions(statement)) {
      const auto* store = statement.as<stmt::Store>();
      if (store && expression == store->plane && unit.exprs.as<ex::R>(expression)) continue;
      if (names_a_buffer(expression)) return true;
    }
    return false;
  });
}

bool writes_buffers(const Stmt& statement, RegisterReads& names_a_buffer) {
  return any_statement(statement, [&](const Stmt& inner) {
    if (inner.as<stmt::OutStore>() || inner.as<stmt::OutCopy>()) return true;
    if (const auto* store = inner.as<stmt::Store>()) return names_a_buffer(store->plane);
    const auto* copy = inner.as<stmt::Copy>();
    return copy && names_a_buffer(copy->destination);
  });
}

/// By register, whether a statement of the block, at any depth, declares it.
std::vector<bool> declared_in(const Unit& unit, const Block& block) {
  std::vector<bool> declared(unit.registers.size());
  for_each_statement(block, [&](const Stmt& statement) {
    if (statement.as<stmt::Assign>()) return;
    const auto* ring = statement.as<stmt::Ring>();
    if (ring && !ring->declare) return;
    for (Reg reg : written(statement)) declared[reg.index] = true;
  });
  return declared;
}

/// A block of the unit and a position in it: the unit's body, or an arm of an `If` that stands in
/// the block of the frame before.
struct Frame {
  const Block* block;
  std::size_t position;
};

/// Whether `statement`, which stands after a shared loop, reads one of `regs` as that loop left
/// it. A later loop, as the next piece of a row, that sets a register afresh before it reads it
/// reads none of what the shared loop left there; so does such a loop in an arm of a branch, as
/// where a row's head or tail is chosen by its bounds.
bool reads_left(const Unit& unit, const Stmt& statement, const RegSet& regs) {
  RegisterReads reads(unit.exprs, regs);
  if (const auto* loop = statement.as<stmt::For>()) {
    if (reads(loop->lower) || reads(loop->upper)) return true;
    RegSet left = regs;
    for (Reg fresh : set_afresh(unit, *loop)) left.erase(fresh);
    RegisterReads reads_left(unit.exprs, left);
    return any_statement(loop->body, [&](const Stmt& inner) {
      return std::ranges::any_of(expressions(inner), reads_left);
    });
  }
  if (const auto* branch = statement.as<stmt::If>()) {
    if (reads(branch->condition)) return true;
    auto arm_reads = [&](const Block& arm) {
      return std::ranges::any_of(arm,
                                 [&](const Stmt& inner) { return reads_left(unit, inner, regs); });
    };
    return arm_reads(branch->then) || arm_reads(branch->otherwise);
  }
  return any_statement(
      statement, [&](const Stmt& inner) { return std::ranges::any_of(expressions(inner), reads); });
}

/// Whether a statement after the one that the innermost frame names, in its block or after the
/// `If`s that hold it, or the answer, reads one of `regs`. What a shared loop leaves in a register
/// that it sets afresh is what the last pass of each thread's own share set, or what stood there
/// before where a share took no pass, so nothing after the loop may read it.
bool read_after(const Unit& unit, std::span<const Frame> frames, const RegSet& regs) {
  for (const Frame& frame : frames) {
    for (std::size_t later = frame.position + 1; later < frame.block->size(); ++later) {
      if (reads_left(unit, (*frame.block)[later], regs)) return true;
    }
  }
  return std::ranges::any_of(answer_expressions(unit), RegisterReads(unit.exprs, regs));
}

/// The scratch planes that the block allocates, by register, with the place of each `Alloc`: in
/// the block itself or in an arm of an `If` there, which every thread takes alike, as the arm of a
/// write that sows its field in the first step and steps it after. A shared loop may fill a part of
/// one for the statements after it to read whole.
void add_planes(const Block& block, LoopPlace& place, std::unordered_map<Reg, LoopPlace>& planes) {
  place.push_back(0);
  for (std::size_t position = 0; position < block.size(); ++position) {
    place.back() = position;
    const Stmt& statement = block[position];
    if (const auto* alloc = statement.as<stmt::Alloc>()) planes[alloc->reg] = place;
    const auto* branch = statement.as<stmt::If>();
    if (!branch) continue;
    for (std::size_t arm : {0, 1}) {
      place.push_back(arm);
      add_planes(arm == 0 ? branch->then : branch->otherwise, place, planes);
      place.pop_back();
    }
  }
  place.pop_back();
}

std::unordered_map<Reg, LoopPlace> body_planes(const Unit& unit) {
  std::unordered_map<Reg, LoopPlace> planes;
  LoopPlace place;
  add_planes(unit.body, place, planes);
  return planes;
}

/// The plane that a statement stores to or copies into, where it names one by its register.
std::optional<Reg> plane_written(const Unit& unit, const Stmt& statement) {
  std::optional<Ex> plane;
  if (const auto* store = statement.as<stmt::Store>()) plane = store->plane;
  if (const auto* copy = statement.as<stmt::Copy>()) plane = copy->destination;
  if (!plane) return std::nullopt;
  auto read = unit.exprs.as<ex::R>(*plane);
  return read ? std::optional(read->reg) : std::nullopt;
}

/// Whether the statement ORs something into `reg`, which it reads nowhere else, as the middle of a
/// row raises its flag in place of the checks that it lets go.
bool raises(const Unit& unit, const Stmt& statement, Reg reg) {
  const auto* assign = statement.as<stmt::Assign>();
  auto bin = assign && assign->reg == reg ? unit.exprs.as<ex::Bin>(assign->value) : std::nullopt;
  if (!bin || (bin->op != BOp::Or && bin->op != BOp::IOr)) return false;
  auto left = unit.exprs.as<ex::R>(bin->left);
  return left && left->reg == reg && !reads(unit, bin->right, reg);
}

/// The registers, defined before the loop, that every write of them in its body raises.
RegSet raised_in(const Unit& unit, const stmt::For& loop, const std::vector<bool>& declared) {
  RegSet raised;
  RegSet changed;
  for_each_statement(loop.body, [&](const Stmt& statement) {
    for (Reg reg : written(statement)) {
      if (declared[reg.index]) continue;
      (raises(unit, statement, reg) ? raised : changed).insert(reg);
    }
  });
  for (Reg reg : changed) raised.erase(reg);
  return raised;
}

/// Of the raised registers, those that the unit reads only to raise them and to tell the host
/// whether a plane that it wrote lies in its span (`PortPart::Spanned`): a share tells of its own
/// stores, and the host joins what the shares told, so no share reads what another raised.
RegSet told_spans(const Unit& unit, const RegSet& raised) {
  RegSet told;
  for (Reg reg : raised) {
    bool other = any_statement(unit.body, [&](const Stmt& statement) {
      if (!std::ranges::any_of(expressions(statement),
                               [&](Ex expression) { return reads(unit, expression, reg); })) {
        return false;
      }
      const auto* set = statement.as<stmt::PortSet>();
      return !(set && set->part == PortPart::Spanned) && !raises(unit, statement, reg);
    });
    if (!other && !std::ranges::any_of(answer_expressions(unit), [&](Ex expression) {
          return reads(unit, expression, reg);
        })) {
      told.insert(reg);
    }
  }
  return told;
}

/// How often a loop inside one site is taken to run, since its passes are known only at run time.
constexpr std::uint64_t passes_inside_a_site = 64;

/// Whether `statement` is a loop of the site nest, which steps the site that the shared loop sets
/// afresh.
bool steps_the_site(const Stmt& statement, const RegSet& sites) {
  if (!statement.as<stmt::For>() && !statement.as<stmt::Loop>()) return false;
  return any_statement(statement, [&](const Stmt& inner) {
    const auto* assign = inner.as<stmt::Assign>();
    return assign && sites.contains(assign->reg);
  });
}

/// The statements of a block, each loop in it counted once for each of its passes. A loop of the
/// site nest counts once, since the written sites already count its passes; any other is a loop
/// inside a site. A path to a failure counts nothing.
std::uint64_t cost_of(const Unit& unit, const Block& block, const RegSet& sites) {
  std::uint64_t cost = 0;
  if (ends_in_failure(unit.exprs, block)) return cost;
  for (const Stmt& statement : block) {
    ++cost;
    std::uint64_t passes = 1;
    if ((statement.as<stmt::For>() || statement.as<stmt::Loop>()) &&
        !steps_the_site(statement, sites)) {
      passes = passes_inside_a_site;
    }
    for (const Block* inner : blocks(statement)) {
      cost = base::saturating_add(cost, base::saturating_mul(passes, cost_of(unit, *inner, sites)));
    }
  }
  return cost;
}

/// The Int that a sum, difference or product of literals comes to, as a loop's bounds are written.
std::optional<std::int64_t> constant(const Unit& unit, Ex expression) {
  if (auto literal = unit.exprs.as<ex::I>(expression)) return literal->value;
  auto bin = unit.exprs.as<ex::Bin>(expression);
  if (!bin || (bin->op != BOp::IAdd && bin->op != BOp::ISub && bin->op != BOp::IMul)) {
    return std::nullopt;
  }
  std::optional<std::int64_t> left = constant(unit, bin->left);
  std::optional<std::int64_t> right = constant(unit, bin->right);
  if (!left || !right) return std::nullopt;
  std::int64_t value;
  bool overflows = bin->op == BOp::IAdd   ? __builtin_add_overflow(*left, *right, &value)
                   : bin->op == BOp::ISub ? __builtin_sub_overflow(*left, *right, &value)
                                          : __builtin_mul_overflow(*left, *right, &value);
  return overflows ? std::nullopt : std::optional(value);
}

/// Whether two bounds of loops are the same value, as where both read one register.
bool same_bound(const Unit& unit, Ex a, Ex b) {
  if (a == b) return true;
  auto read_a = unit.exprs.as<ex::R>(a);
  auto read_b = unit.exprs.as<ex::R>(b);
  if (read_a && read_b) return read_a->reg == read_b->reg;
  std::optional<std::int64_t> constant_a = constant(unit, a);
  return constant_a && constant_a == constant(unit, b);
}

/// Whether the unit runs a fold in parts walked in strips: a loop over parts, each of which walks
/// its strips.
bool folds_parts_in_strips(const Unit& unit) {
  return any_statement(unit.body, [&](const Stmt& statement) {
    const auto* parts = statement.as<stmt::For>();
    return parts && std::ranges::any_of(parts->body, [&](const Stmt& inner) {
             const auto* strips = inner.as<stmt::For>();
             return strips && walks_in_strips(unit, *strips);
           });
  });
}

/// The passes that the shares of `loop` may each take a multiple of. Only the innermost loop of a
/// site nest is vectorised, or jammed where a site sums in order, so a loop over rows keeps shares
/// of single passes, which balance the threads best. In a unit that folds in parts walked in
/// strips, a loop of a tile's sites or more takes those of one part, wherever it stands, so that
/// every loop of the unit over the same passes takes them alike.
std::uint64_t share_block(const Unit& unit, const stmt::For& loop, const RegSet& sites) {
  if (any_statement(loop.body, [&](const Stmt& inner) { return steps_the_site(inner, sites); })) {
    return 1;
  }
  std::optional<std::int64_t> lower = constant(unit, loop.lower);
  std::optional<std::int64_t> upper = constant(unit, loop.upper);
  if (!lower || !upper || *upper <= *lower) return 1;
  auto passes = static_cast<std::uint64_t>(*upper) - static_cast<std::uint64_t>(*lower);
  if (passes >= static_cast<std::uint64_t>(tile_samples) && folds_parts_in_strips(unit)) {
    auto strips = static_cast<std::int64_t>((passes - 1) / tile_samples + 1);
    return static_cast<std::uint64_t>(strips_of_each_part(strips) * tile_samples);
  }
  std::uint64_t block = largest_share_block;
  while (block > 1 && (passes % block != 0 || passes / block < least_share_blocks)) block /= 2;
  return block;
}

/// See `SharedLoops::passes_differ`.
bool passes_differ(const Unit& unit, const stmt::For& loop, const RegSet& sites) {
  std::vector<bool> declared = declared_in(unit, loop.body);
  declared[loop.variable.index] = true;
  auto reads_a_site = [&](Ex bound) {
    return any_expression(unit.exprs, bound, [&](Ex inner) {
      auto read = unit.exprs.as<ex::R>(inner);
      return read && declared[read->reg.index];
    });
  };
  return any_statement(loop.body, [&](const Stmt& inner) {
    if (steps_the_site(inner, sites)) return false;
    if (inner.as<stmt::Loop>()) return true;
    const auto* inner_loop = inner.as<stmt::For>();
    return inner_loop && (reads_a_site(inner_loop->lower) || reads_a_site(inner_loop->upper));
  });
}

/// How many statements a call of the C library's, as `sin` or `pow`, is taken to cost: some fifty
/// to a hundred instructions, where a statement of arithmetic takes a few. So a table of a
/// coordinate's sines, filled whole by every share as cheap by its statements, is shared instead
/// where its calls take longer than the wait after it.
constexpr std::uint64_t statements_a_library_call = 16;

/// The statements that the library calls in a statement's expressions cost, an operand that
/// several share counted at each.
std::uint64_t library_call_cost(const Unit& unit, const Stmt& statement) {
  std::uint64_t calls = 0;
  for (Ex expression : expressions(statement)) {
    any_expression(unit.exprs, expression, [&](Ex inner) {
      auto call = unit.exprs.as<ex::Call>(inner);
      if (call && has_host_function(call->fun) && call->fun != Fun::Sqrt && call->fun != Fun::Abs) {
        ++calls;
      }
      return false;
    });
  }
  return base::saturating_mul(calls, statements_a_library_call);
}

std::optional<std::uint64_t> fixed_cost(const Unit& unit, const Block& block);

/// The statements that the statement takes, a call of the library counted as several, where each
/// loop in it has bounds of constants; a branch counts as the costlier of its arms, and a path to a
/// failure as nothing.
std::optional<std::uint64_t> fixed_cost(const Unit& unit, const Stmt& statement) {
  std::uint64_t passes = 1;
  if (const auto* loop = statement.as<stmt::For>()) {
    std::optional<std::int64_t> lower = constant(unit, loop->lower);
    std::optional<std::int64_t> upper = constant(unit, loop->upper);
    if (!lower || !upper) return std::nullopt;
    passes = *upper > *lower
                 ? static_cast<std::uint64_t>(*upper) - static_cast<std::uint64_t>(*lower)
                 : 0;
  } else if (statement.as<stmt::Loop>()) {
    return std::nullopt;
  }
  std::uint64_t costliest = 0;
  for (const Block* inner : blocks(statement)) {
    std::optional<std::uint64_t> cost = fixed_cost(unit, *inner);
    if (!cost) return std::nullopt;
    costliest = std::max(costliest, *cost);
  }
  std::uint64_t own = base::saturating_add(1, library_call_cost(unit, statement));
  return base::saturating_add(own, base::saturating_mul(passes, costliest));
}

std::optional<std::uint64_t> fixed_cost(const Unit& unit, const Block& block) {
  std::uint64_t cost = 0;
  if (ends_in_failure(unit.exprs, block)) return cost;
  for (const Stmt& statement : block) {
    std::optional<std::uint64_t> own = fixed_cost(unit, statement);
    if (!own) return std::nullopt;
    cost = base::saturating_add(cost, *own);
  }
  return cost;
}

class Sharing {
 public:
  Sharing(const Unit& unit, const std::vector<LoopPlace>& answer_planes,
          const std::unordered_map<Reg, LoopPlace>& fillable)
      : unit_(unit),
        buffers_(written_buffers(unit, answer_planes)),
        names_a_buffer_(unit.exprs, buffers_),
        read_across_(read_across_shares(unit, buffers_)),
        names_a_buffer_read_across_(unit.exprs, read_across_),
        in_place_(written_in_place(buffers_, read_across_)),
        names_in_place_(unit.exprs, in_place_),
        fillable_(fillable) {}

  /// The scratch planes of the body that the loop that the innermost frame names fills a part of,
  /// where it may be shared; none where it may not.
  std::optional<RegSet> may_share(std::span<const Frame> frames) const {
    const auto& loop = *(*frames.back().block)[frames.back().position].as<stmt::For>();
    std::vector<bool> declared = declared_in(unit_, loop.body);
    declared[loop.variable.index] = true;
    RegSet fresh = set_afresh(unit_, loop);
    if (read_after(unit_, frames, fresh)) return std::nullopt;
    RegSet raised = raised_in(unit_, loop, declared);
    RegSet told = told_spans(unit_, raised);
    for (Reg reg : told) raised.erase(reg);
    if (!raised.empty() && !kept_to_share(frames, loop, raised)) raised.clear();
    raised.insert(told.begin(), told.end());
    RegSet filled;
    bool refused = any_statement(loop.body, [&](const Stmt& statement) {
      if (statement.as<stmt::PortSet>() || statement.as<stmt::Return>() ||
          statement.as<stmt::OutCopy>() || statement.as<stmt::Copy>()) {
        return true;
      }
      if (const auto* store = statement.as<stmt::Store>()) {
        auto plane = unit_.exprs.as<ex::R>(store->plane);
        if (!plane) return true;
        if (fillable_.contains(plane->reg)) {
          filled.insert(plane->reg);
        } else if (!buffers_.contains(plane->reg) && !declared[plane->reg.index]) {
          return true;
        }
      }
      if (!statement.as<stmt::Assign>() && !statement.as<stmt::Ring>()) return false;
      return std::ranges::any_of(written(statement), [&](Reg reg) {
        return !declared[reg.index] && !fresh.contains(reg) && !raised.contains(reg);
      });
    });
    if (refused) return std::nullopt;
    // A pass that read a plane that the loop fills might read a site of another share.
    RegisterReads names_filled(unit_.exprs, filled);
    if (lower::reads_buffers(unit_, loop.body, names_filled)) return std::nullopt;
    return filled;
  }

  bool writes_buffers(const Stmt& statement) {
    return lower::writes_buffers(statement, names_a_buffer_);
  }

  /// Whether a statement at any depth reads a field written in place, other than to store to it.
  template <class Where>
  bool reads_in_place(const Where& where) {
    return lower::reads_buffers(unit_, where, names_in_place_);
  }

  const RegSet& in_place() const { return in_place_; }

  bool writes_in_place(const Stmt& statement) {
    return lower::writes_buffers(statement, names_in_place_);
  }

  bool reads_buffers() {
    return lower::reads_buffers(unit_, unit_.body, names_a_buffer_read_across_);
  }

 private:
  /// Whether what the loop that the innermost frame names raises decides only what its own share
  /// runs after it. A share raises those registers over its own passes alone, so they may be read
  /// only to raise others, and by the condition of an `If` after the loop, in its block or after
  /// the `If`s that hold it, that runs the loop's passes again where they are raised, each share
  /// its own: so a share never reads what another raised, and the first failure is that of the
  /// first share that fails again, as on one thread.
  bool kept_to_share(std::span<const Frame> frames, const stmt::For& loop, RegSet raised) const {
    for (std::size_t level = frames.size(); level-- > 0;) {
      std::span<const Frame> outer = frames.first(level + 1);
      const Frame& frame = outer.back();
      for (std::size_t later = frame.position + 1; later < frame.block->size(); ++later) {
        const Stmt& statement = (*frame.block)[later];
        RegisterReads reads_raised(unit_.exprs, raised);
        if (!any_statement(statement, [&](const Stmt& inner) {
              return std::ranges::any_of(expressions(inner), reads_raised);
            })) {
          continue;
        }
        if (raises_only(statement, raised)) continue;
        const auto* branch = statement.as<stmt::If>();
        if (!branch || !branch->otherwise.empty() || !runs_again(outer, later, loop, raised)) {
          return false;
        }
      }
    }
    return !std::ranges::any_of(answer_expressions(unit_), RegisterReads(unit_.exprs, raised));
  }

  /// Whether every statement of `statement`, at any depth, that reads `raised` raises a register,
  /// as a later loop of the row's sites raises the flag of its own checks; those registers are
  /// then raised too.
  bool raises_only(const Stmt& statement, RegSet& raised) const {
    RegisterReads reads_raised(unit_.exprs, raised);
    RegSet raising;
    bool other = any_statement(statement, [&](const Stmt& inner) {
      if (!std::ranges::any_of(expressions(inner), reads_raised)) return false;
      const auto* assign = inner.as<stmt::Assign>();
      if (!assign || !raises(unit_, inner, assign->reg)) return true;
      raising.insert(assign->reg);
      return false;
    });
    if (other) return false;
    raised.insert(raising.begin(), raising.end());
    return true;
  }

  /// Whether the `If` at `position` in the innermost frame's block runs the passes of `loop`, and
  /// of the loops before it in that block, again: each loop of its arm runs over the same bounds
  /// as one of them, shared in blocks of as many passes, and fills nothing and reads nothing of
  /// `raised`, so that each share runs its own passes. So the whole blocks of a row's sites and
  /// the sites past them, two loops that raise one flag, run again in one arm.
  bool runs_again(std::span<const Frame> frames, std::size_t position, const stmt::For& loop,
                  const RegSet& raised) const {
    const Block& block = *frames.back().block;
    const auto& branch = *block[position].as<stmt::If>();
    std::vector<Frame> inner(frames.begin(), frames.end());
    inner.back().position = position;
    inner.push_back({&branch.then, 0});
    std::vector<const stmt::For*> runs{&loop};
    for (std::size_t at = 0; at < position; ++at) {
      if (const auto* earlier = block[at].as<stmt::For>()) runs.push_back(earlier);
    }
    RegisterReads reads_raised(unit_.exprs, raised);
    for (std::size_t at = 0; at < branch.then.size(); ++at) {
      const auto* again = branch.then[at].as<stmt::For>();
      auto takes_its_passes = [&](const stmt::For* run) { return runs_as(*again, *run); };
      if (!again || std::ranges::none_of(runs, takes_its_passes) ||
          any_statement(again->body, [&](const Stmt& statement) {
            return std::ranges::any_of(expressions(statement), reads_raised);
          })) {
        return false;
      }
      inner.back().position = at;
      std::optional<RegSet> filled = may_share(inner);
      if (!filled || !filled->empty()) return false;
    }
    return true;
  }

  /// Whether two loops take the same passes, shared in blocks of as many, so that a share takes
  /// the same passes of each.
  bool runs_as(const stmt::For& again, const stmt::For& loop) const {
    return same_bound(unit_, again.lower, loop.lower) &&
           same_bound(unit_, again.upper, loop.upper) &&
           share_block(unit_, again, set_afresh(unit_, again)) ==
               share_block(unit_, loop, set_afresh(unit_, loop));
  }

  const Unit& unit_;
  RegSet buffers_;
  RegisterReads names_a_buffer_;
  RegSet read_across_;
  RegisterReads names_a_buffer_read_across_;
  RegSet in_place_;  ///< The buffers of the fields written in place.
  RegisterReads names_in_place_;
  /// The scratch planes of the body that a shared loop may fill, with their `Alloc`'s place.
  const std::unordered_map<Reg, LoopPlace>& fillable_;
};

/// Finds the shared loops of a block and of the arms of the `If`s in it: every thread takes the
/// same arm, since what an `If` reads outside a shared loop is the same on each.
class Finder {
 public:
  Finder(const Unit& unit, SharedLoops& shared, Sharing& sharing, std::uint64_t least_waited_work)
      : unit_(unit), shared_(shared), sharing_(sharing), least_waited_work_(least_waited_work) {}

  /// The planes that some shared loop fills a part of.
  const RegSet& filled() const { return filled_; }

  /// The planes of `filled` whose loops all have constant bounds, write no buffer and together take
  /// less work than is worth the wait for the other shares at their end.
  RegSet filled_cheaply() const {
    RegSet cheap;
    for (const auto& [plane, work] : fill_work_) {
      if (work < least_waited_work_) cheap.insert(plane);
    }
    return cheap;
  }

  /// The planes of `filled` that a statement outside the shared loops writes as well, which every
  /// thread would write whole, or that a shared loop fills after something has read them, while
  /// another thread may still read them.
  RegSet filled_elsewhere() const {
    RegSet elsewhere;
    RegSet read;
    RegisterReads reads_filled(unit_.exprs, filled_);
    walk_in_order(unit_.body, [&](const Stmt& statement) {
      if (auto fills = fills_.find(&statement); fills != fills_.end()) {
        for (Reg plane : fills->second) {
          if (read.contains(plane)) elsewhere.insert(plane);
        }
        return;
      }
      any_statement(statement, [&](const Stmt& inner) {
        std::optional<Reg> plane = plane_written(unit_, inner);
        if (plane && filled_.contains(*plane)) elsewhere.insert(*plane);
        for (Ex expression : expressions(inner)) {
          if (!reads_filled(expression)) continue;
          for (Reg filled : filled_) {
            if (lower::reads(unit_, expression, filled)) read.insert(filled);
          }
        }
        return false;
      });
    });
    return elsewhere;
  }

  /// False where a statement that is not shared writes a buffer, so that no loop may be. Otherwise
  /// the fixed work of the shared loops in the block, none where some loop's bounds are not
  /// constants.
  std::optional<std::optional<std::uint64_t>> find_in(const Block& block) {
    std::optional<std::uint64_t> fixed_work = 0;
    auto add = [&](std::optional<std::uint64_t> work) {
      fixed_work = work && fixed_work ? std::optional(base::saturating_add(*fixed_work, *work))
                                      : std::nullopt;
    };
    // The planes that the shared loops before the statement fill, for which the last of them
    // waits, and which nothing since has read.
    RegSet awaited;
    // Whether a statement has read a field written in place since the last shared loop of the
    // block that every share ends before any goes on, whose wait then serves the field's update.
    bool read_since_wait = in_place_read_;
    frames_.push_back({&block, 0});
    for (std::size_t position = 0; position < block.size(); ++position) {
      frames_.back().position = position;
      const Stmt& statement = block[position];
      const auto* loop = statement.as<stmt::For>();
      std::optional<RegSet> filled = loop ? sharing_.may_share(frames_) : std::nullopt;
      bool joins = filled && !filled->empty() && !reads_any(statement, awaited);
      // Where this loop joins the wait of the loop before, that wait no longer serves it.
      bool waited = !(joins && !awaited.empty()) && !read_since_wait;
      bool waits_before =
          filled && in_place_read_ && sharing_.writes_in_place(statement) && !waited;
      if (filled && sharing_.writes_in_place(statement) && in_place_read_) in_place_read_ = false;
      bool reads = false;
      if (const auto* branch = statement.as<stmt::If>(); branch && !filled) {
        reads = RegisterReads(unit_.exprs, sharing_.in_place())(branch->condition);
        // The arms' own reads come in where their loops are found; the wait before the update
        // after the branch counts them all.
        read_since_wait = read_since_wait || sharing_.reads_in_place(statement);
      } else if (!filled || !sharing_.writes_in_place(statement)) {
        reads = sharing_.reads_in_place(statement);
      }
      in_place_read_ = in_place_read_ || reads;
      read_since_wait = read_since_wait || reads;
      if (!joins && (filled || !wait_moves_past(statement, awaited))) awaited.clear();
      if (filled) {
        // One wait after this loop serves the loops before it, as the clauses of a derived field,
        // where it reads none of what they fill: each share fills only the sites of its own
        // passes, which no other loop stores, as a field's sites are each stored once.
        if (!awaited.empty()) shared_.waits.back() = false;
        awaited.insert(filled->begin(), filled->end());
        shared_.statements.push_back(place());
        shared_.waits.push_back(!filled->empty());
        if (!filled->empty()) read_since_wait = false;
        shared_.waits_before.push_back(waits_before);
        filled_.insert(filled->begin(), filled->end());
        fills_.emplace(&statement, *filled);
        std::optional<std::uint64_t> fill = fixed_cost(unit_, statement);
        bool fixed = fill && !sharing_.writes_buffers(statement);
        for (Reg plane : *filled) {
          std::uint64_t& work = fill_work_[plane];
          work =
              fixed ? base::saturating_add(work, *fill) : std::numeric_limits<std::uint64_t>::max();
        }
        RegSet sites = set_afresh(unit_, *loop);
        shared_.share_blocks.push_back(share_block(unit_, *loop, sites));
        shared_.pass_cost = std::max(shared_.pass_cost, cost_of(unit_, loop->body, sites));
        shared_.passes_differ = shared_.passes_differ || passes_differ(unit_, *loop, sites);
        add(fixed_cost(unit_, statement));
      } else if (const auto* branch = statement.as<stmt::If>();
                 branch && ends_in_failure(unit_.exprs, branch->then) &&
                 branch->otherwise.empty()) {
        // A path to a failure shares nothing and takes no work from a run that completes.
      } else if (const auto* branch = statement.as<stmt::If>()) {
        // Only one arm runs, so the branch takes the work of the costlier.
        std::optional<std::optional<std::uint64_t>> then = find_arm(branch->then, 0);
        if (!then) return {};
        std::optional<std::optional<std::uint64_t>> otherwise = find_arm(branch->otherwise, 1);
        if (!otherwise) return {};
        add(*then && *otherwise ? std::optional(std::max(**then, **otherwise)) : std::nullopt);
      } else if (sharing_.writes_buffers(statement)) {
        return {};
      } else if (std::optional<std::uint64_t> fixed =
                     loop ? fixed_cost(unit_, statement) : std::nullopt) {
        shared_.repeated_work = base::saturating_add(shared_.repeated_work, *fixed);
      } else if (loop) {
        shared_.repeated_pass_cost = base::saturating_add(
            shared_.repeated_pass_cost, cost_of(unit_, loop->body, set_afresh(unit_, *loop)));
      } else if (const auto* repeated = statement.as<stmt::Loop>()) {
        shared_.repeated_pass_cost =
            base::saturating_add(shared_.repeated_pass_cost, cost_of(unit_, repeated->body, {}));
      }
    }
    frames_.pop_back();
    return fixed_work;
  }

 private:
  std::optional<std::optional<std::uint64_t>> find_arm(const Block& arm, std::size_t which) {
    arms_.push_back(which);
    std::optional<std::optional<std::uint64_t>> work = find_in(arm);
    arms_.pop_back();
    return work;
  }

  /// Whether a wait for `planes` may follow `statement` rather than stand before it, as every
  /// thread runs it alike: it reads none of them, stores nowhere and frees nothing, as the checks
  /// of the bounds of the next clause.
  bool wait_moves_past(const Stmt& statement, const RegSet& planes) const {
    return !reads_any(statement, planes) &&
           !holds<stmt::For, stmt::Loop, stmt::Store, stmt::Copy, stmt::OutStore, stmt::OutCopy,
                  stmt::PortSet, stmt::Free>(statement);
  }

  bool reads_any(const Stmt& statement, const RegSet& planes) const {
    if (planes.empty()) return false;
    RegisterReads names_planes(unit_.exprs, planes);
    return reads_buffers(unit_, statement, names_planes);
  }

  /// Visits in order each shared loop of `block`, and each statement that holds none; the arms of
  /// a branch that holds one are walked in turn.
  void walk_in_order(const Block& block, base::FunctionRef<void(const Stmt&)> visit) const {
    for (const Stmt& statement : block) {
      const auto* branch = statement.as<stmt::If>();
      if (!branch || !any_statement(statement, [&](const Stmt& inner) {
            return &inner != &statement && fills_.contains(&inner);
          })) {
        visit(statement);
        continue;
      }
      walk_in_order(branch->then, visit);
      walk_in_order(branch->otherwise, visit);
    }
  }

  LoopPlace place() const {
    LoopPlace path;
    for (std::size_t level = 0; level < frames_.size(); ++level) {
      if (level > 0) path.push_back(arms_[level - 1]);
      path.push_back(frames_[level].position);
    }
    return path;
  }

  const Unit& unit_;
  SharedLoops& shared_;
  Sharing& sharing_;
  std::uint64_t least_waited_work_;
  RegSet filled_;
  /// By plane of `filled`, the work of the loops that fill it, where each has constant bounds and
  /// writes no buffer; the most there is where one does not.
  std::unordered_map<Reg, std::uint64_t> fill_work_;
  /// By shared loop, the planes that it fills a part of.
  std::unordered_map<const Stmt*, RegSet> fills_;
  std::vector<Frame> frames_;
  std::vector<std::size_t> arms_;  ///< For each frame after the first, its arm of the `If`.
  /// Whether a statement since the last wait before a shared loop has read a field written in
  /// place, which every share reads whole where it is not a shared loop's.
  bool in_place_read_ = false;
};

/// See `SharedLoops::guard_test`.
std::optional<std::size_t> guard_test(const Block& body) {
  for (std::size_t position = 0; position < body.size(); ++position) {
    const Stmt& statement = body[position];
    const auto* branch = statement.as<stmt::If>();
    if (branch && branch->otherwise.empty() && !branch->then.empty() &&
        branch->then.back().as<stmt::Return>()) {
      return position;
    }
    if (holds<stmt::For, stmt::Loop, stmt::Alloc>(statement)) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

RegSet written_buffers(const Unit& unit) { return written_buffers(unit, answer_planes(unit)); }

RegSet set_afresh(const Unit& unit, const stmt::For& loop) {
  RegSet fresh;
  for (const Stmt& statement : loop.body) {
    const auto* assign = statement.as<stmt::Assign>();
    if (!assign || reads(unit, assign->value, assign->reg)) break;
    fresh.insert(assign->reg);
  }
  return fresh;
}

SharedLoops shared_loops(const Unit& unit, std::uint64_t least_waited_work) {
  std::unordered_map<Reg, LoopPlace> fillable = body_planes(unit);
  for (;;) {
    SharedLoops shared{.shared_planes = answer_planes(unit)};
    for (const LoopPlace& place : shared.shared_planes) {
      fillable.erase(shared_plane(unit.body, place).reg);
    }
    Sharing sharing(unit, shared.shared_planes, fillable);
    if (sharing.reads_buffers()) return {};
    Finder finder(unit, shared, sharing, least_waited_work);
    std::optional<std::optional<std::uint64_t>> fixed_work = finder.find_in(unit.body);
    if (!fixed_work || shared.statements.empty()) return {};
    // A plane that a statement outside the shared loops writes as well is written whole by every
    // thread: the loops that fill it are then no longer shared, and the others found again.
    RegSet elsewhere = finder.filled_elsewhere();
    // So is a plane that a loop fills whose work is worth less than the wait after it: each share
    // fills it whole, as a table of a coordinate's values, and may be cut into smaller blocks.
    RegSet cheap = finder.filled_cheaply();
    elsewhere.insert(cheap.begin(), cheap.end());
    if (!elsewhere.empty()) {
      for (Reg plane : elsewhere) fillable.erase(plane);
      continue;
    }
    for (Reg plane : finder.filled()) shared.shared_planes.push_back(fillable.at(plane));
    std::ranges::sort(shared.shared_planes);
    shared.fixed_work = *fixed_work;
    shared.guard_test = guard_test(unit.body);
    return shared;
  }
}

const stmt::For& shared_loop(const Block& body, const LoopPlace& place) {
  return *statement_at(body, place).as<stmt::For>();
}

const stmt::Alloc& shared_plane(const Block& body, const LoopPlace& place) {
  return *statement_at(body, place).as<stmt::Alloc>();
}

/// Share k of n holds ⌊length / n⌋ passes, and one more for each k below the remainder.
std::int64_t share_start(std::int64_t lower, std::int64_t upper, std::uint64_t share,
                         std::uint64_t shares) {
  auto first = static_cast<std::uint64_t>(lower);
  std::uint64_t length = upper > lower ? static_cast<std::uint64_t>(upper) - first : 0;
  std::uint64_t each = length / shares;
  std::uint64_t left = length % shares;
  return static_cast<std::int64_t>(first + share * each + std::min(share, left));
}

}  // namespace sorvel::kernel::lower
