#include "sorvel/kernel/lower/class_turns.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sorvel/kernel/lower/int_ranges.h"

namespace sorvel::kernel::lower {
namespace {

using Lets = SiteLoops::Lets;

/// The questions of turns over the loops of one unit, and the rewrites of a turn's loop.
class ClassTurns {
 public:
  explicit ClassTurns(SiteLoops& loops) : loops_(loops) {}

  std::optional<std::vector<Turned>> turns_of(const std::vector<std::size_t>& at,
                                              const FieldPlanes& planes,
                                              base::FunctionRef<void(Stmt&)> settle) {
    std::vector<Turned> turns;
    std::optional<Turn> turn;
    bool steps_off = false;
    bool anew = false;
    for (std::size_t loop : at) {
      Stmt& statement = loops_.unit().body[loop];
      auto* box = statement.as<stmt::MapBox>();
      if (!box) return std::nullopt;
      settle(statement);
      std::optional<Turned> found = turned(*box, planes);
      if (!found) return std::nullopt;
      // A remainder by a power of two is a mask that the vectoriser takes, so the loop that writes
      // every site to the other buffer runs in vector lanes: only a walk of the class through a
      // row of scratch, which runs in lanes too, costs less.
      if (found->turn && std::has_single_bit(static_cast<std::uint64_t>(found->turn->modulus)) &&
          (found->writes_anew || !through_scratch_rows(*box, *found))) {
        return std::nullopt;
      }
      if (found->turn && turn && !(*turn == *found->turn)) return std::nullopt;
      if (found->turn) turn = found->turn;
      steps_off = steps_off || !found->steps.empty();
      anew = anew || found->writes_anew;
      turns.push_back(std::move(*found));
    }
    if (steps_off && (anew || !turn)) return std::nullopt;
    if (at.size() == 1 && !steps_off) return std::nullopt;
    for (const Turned& found : turns) {
      for (const std::vector<std::int64_t>& step : found.steps) {
        std::int64_t moved = 0;
        for (std::size_t a = 0; a < step.size(); ++a) {
          std::int64_t term = 0;
          if (__builtin_mul_overflow(turn->form.weights[a], step[a], &term) ||
              __builtin_add_overflow(moved, term, &moved)) {
            return std::nullopt;
          }
        }
        if (moved % turn->modulus == 0) return std::nullopt;
      }
    }
    return turns;
  }

  void take_turn(stmt::MapBox& box, const Turned& turned, const FieldPlanes& planes) {
    if (!turned.at_site.empty()) loops_.substitute(box.body, turned.at_site);
    for (Stmt& statement : box.body) {
      auto* store = statement.as<stmt::Store>();
      auto plane = store ? loops_.exprs().as<ex::R>(store->plane) : std::nullopt;
      if (plane && planes.written_planes.contains(plane->reg)) store->index = turned.site;
    }
    if (turned.turn && !turned.writes_anew) walk_one_class(box, turned, planes);
  }

  void sink_into_stored_arms(Block& body, std::vector<std::size_t> branches,
                             const RegSet& read_planes) {
    branches = joined_branches(body, branches);
    // What leaves the body for one branch's arm may stand before the others too.
    for (std::size_t& at : branches) {
      std::vector<bool> gone = sink_into_stored_arm(body, at);
      for (std::size_t& place : branches) {
        place -= static_cast<std::size_t>(std::count(
            gone.begin(), gone.begin() + static_cast<std::ptrdiff_t>(std::min(place, gone.size())),
            true));
      }
    }
    read_own_site_where_kept(body, branches, read_planes);
  }

 private:
  /// What a box loop's body defines once: its `Let`s and its checked Int operations.
  struct Definitions {
    const stmt::MapBox& box;
    Lets lets;
    std::unordered_map<Reg, const stmt::Ring*> rings;
  };

  Definitions definitions_of(const stmt::MapBox& box) const {
    Definitions found{box, SiteLoops::lets_of(box.body), {}};
    for (const Stmt& statement : box.body) {
      const auto* ring = statement.as<stmt::Ring>();
      if (ring && ring->declare && found.lets.writes[ring->reg] == 1) {
        found.rings.emplace(ring->reg, ring);
      }
    }
    return found;
  }

  static std::optional<Linear> joined_forms(BOp op, const Linear& left, const Linear& right) {
    Linear sum{std::vector<std::int64_t>(left.weights.size()), 0};
    auto uniform = [](const Linear& form) {
      return std::ranges::all_of(form.weights, [](std::int64_t weight) { return weight == 0; });
    };
    if (op == BOp::IMul) {
      if (!uniform(left) && !uniform(right)) return std::nullopt;
      const Linear& varying = uniform(left) ? right : left;
      std::int64_t factor = uniform(left) ? left.constant : right.constant;
      bool over = __builtin_mul_overflow(varying.constant, factor, &sum.constant);
      for (std::size_t a = 0; a < sum.weights.size(); ++a) {
        over = over || __builtin_mul_overflow(varying.weights[a], factor, &sum.weights[a]);
      }
      return over ? std::nullopt : std::optional<Linear>(sum);
    }
    if (op != BOp::IAdd && op != BOp::ISub) return std::nullopt;
    auto add = [&](std::int64_t one, std::int64_t other, std::int64_t* to) {
      return op == BOp::IAdd ? __builtin_add_overflow(one, other, to)
                             : __builtin_sub_overflow(one, other, to);
    };
    bool over = add(left.constant, right.constant, &sum.constant);
    for (std::size_t a = 0; a < sum.weights.size(); ++a) {
      over = over || add(left.weights[a], right.weights[a], &sum.weights[a]);
    }
    return over ? std::nullopt : std::optional<Linear>(sum);
  }

  /// An Int expression of the loop as a linear form of its coordinates, where it is one.
  std::optional<Linear> linear(Ex expression, const Definitions& defined, int depth = 0) const {
    if (depth > 64) return std::nullopt;
    Ex seen = loops_.through(expression, defined.lets);
    const auto& axes = defined.box.axes;
    if (auto literal = loops_.exprs().as<ex::I>(seen); literal && !literal->carrier_limit) {
      return Linear{std::vector<std::int64_t>(axes.size()), literal->value};
    }
    if (auto read = loops_.exprs().as<ex::R>(seen)) {
      for (std::size_t a = 0; a < axes.size(); ++a) {
        if (read->reg != axes[a].variable && read->reg != axes[a].coordinate) continue;
        Linear form{std::vector<std::int64_t>(axes.size()), 0};
        form.weights[a] = 1;
        return form;
      }
      auto ring = defined.rings.find(read->reg);
      if (ring == defined.rings.end()) return std::nullopt;
      std::optional<Linear> left = linear(ring->second->left, defined, depth + 1);
      std::optional<Linear> right = linear(ring->second->right, defined, depth + 1);
      if (!left || !right) return std::nullopt;
      return joined_forms(plain(ring->second->op), *left, *right);
    }
    auto node = loops_.exprs().as<ex::Bin>(seen);
    if (!node) return std::nullopt;
    std::optional<Linear> left = linear(node->left, defined, depth + 1);
    std::optional<Linear> right = linear(node->right, defined, depth + 1);
    return left && right ? joined_forms(node->op, *left, *right) : std::nullopt;
  }

  /// A row-major position of a site: the linear form of each coordinate, outermost first, and
  /// the extents that the position multiplies them by.
  struct Position {
    std::vector<Linear> coordinates;
    std::vector<Ex> extents;
  };

  std::optional<Position> position_of(Ex index, const Definitions& defined) const {
    std::size_t rank = defined.box.axes.size();
    Position position{std::vector<Linear>(rank), std::vector<Ex>(rank)};
    for (std::size_t a = rank; a-- > 1;) {
      auto sum = loops_.exprs().as<ex::Bin>(loops_.through(index, defined.lets));
      auto product = sum && sum->op == BOp::IAdd
                         ? loops_.exprs().as<ex::Bin>(loops_.through(sum->left, defined.lets))
                         : std::nullopt;
      if (!product || product->op != BOp::IMul) return std::nullopt;
      std::optional<Linear> coordinate = linear(sum->right, defined);
      if (!coordinate) return std::nullopt;
      position.coordinates[a] = *coordinate;
      position.extents[a] = product->right;
      index = product->left;
    }
    std::optional<Linear> coordinate = linear(index, defined);
    if (!coordinate) return std::nullopt;
    position.coordinates[0] = *coordinate;
    return position;
  }

  /// The step from the site that `site` names to the one that `read` names, by axis, where each
  /// coordinate of the read is that of the site moved by a constant. The read's coordinates lie
  /// in the field's box, as its checks or its clamps keep them, so the step is the one between
  /// the two sites and never a wrap into the next row.
  std::optional<std::vector<std::int64_t>> step_between(const Position& site, Ex read,
                                                        const Definitions& defined) const {
    std::optional<Position> position = position_of(read, defined);
    if (!position) return std::nullopt;
    std::vector<std::int64_t> step(site.coordinates.size());
    for (std::size_t a = 0; a < step.size(); ++a) {
      const Linear& at = position->coordinates[a];
      const Linear& from = site.coordinates[a];
      if (at.weights != from.weights ||
          __builtin_sub_overflow(at.constant, from.constant, &step[a]))
        return std::nullopt;
      if (a > 0 && !loops_.same_value(position->extents[a], site.extents[a])) return std::nullopt;
    }
    return step;
  }

  /// The sites that a selection's test admits, where it compares the remainder of a linear form of
  /// the site by a constant with a value that the loop does not change, and the new value is
  /// taken where the test holds when `new_where_true`.
  std::optional<Turn> turn_of(Ex condition, bool new_where_true, const Definitions& defined) {
    auto test = loops_.exprs().as<ex::Bin>(loops_.through(condition, defined.lets));
    if (!test || (test->op != BOp::IEq && test->op != BOp::INe)) return std::nullopt;
    const std::pair<Ex, Ex> sides[] = {{test->left, test->right}, {test->right, test->left}};
    for (auto [left, right] : sides) {
      std::optional<std::pair<Linear, std::int64_t>> remainder = remainder_of(left, defined);
      if (!remainder || !unchanged(right, defined)) continue;
      if ((test->op == BOp::IEq) == new_where_true) {
        return Turn{remainder->first, remainder->second, loops_.resolved(right)};
      }
      return std::nullopt;
    }
    return std::nullopt;
  }

  /// A remainder from 0 below a constant of a linear form of the site, as `mod` lowers to, or as a
  /// bare remainder of a form that the loop's box keeps from going below 0: a function of the
  /// class of the form alone.
  std::optional<std::pair<Linear, std::int64_t>> remainder_of(Ex expression,
                                                              const Definitions& defined) const {
    Ex seen = loops_.through(expression, defined.lets);
    bool from_zero = false;
    if (auto choice = loops_.exprs().as<ex::Sel>(seen)) {
      auto below = loops_.exprs().as<ex::Bin>(loops_.through(choice->condition, defined.lets));
      auto raised = loops_.exprs().as<ex::Bin>(loops_.through(choice->then, defined.lets));
      if (!below || below->op != BOp::ILt || loops_.constant(loops_.resolved(below->right)) != 0 ||
          !raised || raised->op != BOp::IAdd ||
          loops_.through(raised->left, defined.lets) != loops_.through(below->left, defined.lets) ||
          loops_.through(choice->otherwise, defined.lets) !=
              loops_.through(below->left, defined.lets)) {
        return std::nullopt;
      }
      seen = loops_.through(below->left, defined.lets);
      auto divided = loops_.exprs().as<ex::Bin>(seen);
      if (!divided || !loops_.same_value(divided->right, raised->right)) return std::nullopt;
      from_zero = true;
    }
    auto divided = loops_.exprs().as<ex::Bin>(seen);
    if (!divided || divided->op != BOp::IRem) return std::nullopt;
    std::optional<std::int64_t> modulus = loops_.constant(loops_.resolved(divided->right));
    std::optional<Linear> form = linear(divided->left, defined);
    if (!modulus || *modulus < 2 || !form) return std::nullopt;
    if (!from_zero && !at_least_zero(*form, defined.box)) return std::nullopt;
    return std::pair(*form, *modulus);
  }

  /// Whether a linear form is at least 0 at every site of the box.
  bool at_least_zero(const Linear& form, const stmt::MapBox& box) const {
    std::int64_t least = form.constant;
    for (std::size_t a = 0; a < box.axes.size(); ++a) {
      std::optional<Range> range =
          loops_.counted(box.axes[a].range.start, box.axes[a].range.extent);
      if (!range) return false;
      std::int64_t end = form.weights[a] >= 0 ? range->least : range->greatest;
      std::int64_t term = 0;
      if (__builtin_mul_overflow(form.weights[a], end, &term) ||
          __builtin_add_overflow(least, term, &least)) {
        return false;
      }
    }
    return least >= 0;
  }

  /// Whether an expression reads no register that the loop defines, nor its coordinates.
  bool unchanged(Ex expression, const Definitions& defined) const {
    std::vector<Reg> read;
    regs_in(loops_.exprs(), expression, read);
    return std::ranges::none_of(read, [&](Reg reg) {
      if (defined.lets.writes.contains(reg) || reg == defined.box.site) return true;
      return std::ranges::any_of(defined.box.axes, [&](const stmt::MapBox::LoopAxis& axis) {
        return reg == axis.variable || reg == axis.coordinate;
      });
    });
  }

  /// Whether an expression names the planes only to load a sample of them.
  bool only_loaded(Ex expression, const RegSet& planes) const {
    if (auto sample = loops_.exprs().as<ex::Load>(expression)) {
      auto plane = loops_.exprs().as<ex::R>(sample->plane);
      if (plane && planes.contains(plane->reg)) return only_loaded(sample->index, planes);
    }
    if (auto read = loops_.exprs().as<ex::R>(expression)) return !planes.contains(read->reg);
    return std::ranges::all_of(operands(loops_.exprs()[expression]),
                               [&](Ex operand) { return only_loaded(operand, planes); });
  }

  /// The stores and the reads of the field in a box loop, where every read names a site by a
  /// step from the loop's own, before every store, and each store is at the loop's site and keeps
  /// its old sample, writes a new value, or chooses between the two by a test of the site's class.
  std::optional<Turned> turned(const stmt::MapBox& box, const FieldPlanes& planes) {
    Definitions defined = definitions_of(box);
    std::optional<Ex> site;
    std::vector<const stmt::Store*> stores;
    RegSet stored;
    for (const Stmt& statement : box.body) {
      const auto* store = statement.as<stmt::Store>();
      auto plane = store ? loops_.exprs().as<ex::R>(store->plane) : std::nullopt;
      if (plane && planes.written_planes.contains(plane->reg)) {
        // A later store's value would read a sample that an earlier one may have changed.
        if ((site && *site != store->index) || !planes.read_of.contains(plane->reg) ||
            stored.contains(plane->reg) ||
            (!stores.empty() && loops_.mentions(store->value, planes.read_planes))) {
          return std::nullopt;
        }
        site = store->index;
        stores.push_back(store);
        stored.insert(plane->reg);
        continue;
      }
      // The loop stores the field alone: a value that it stored elsewhere could read a site
      // that a share or a pass before has written anew.
      bool writes_elsewhere = any_statement(statement, [](const Stmt& inner) {
        return holds<stmt::Store, stmt::Copy, stmt::OutStore, stmt::OutCopy, stmt::PortSet,
                     stmt::Return>(inner);
      });
      if (writes_elsewhere) return std::nullopt;
      bool simple = holds<stmt::Let, stmt::Assign, stmt::Check, stmt::Ring>(statement);
      if (loops_.mentions(statement, planes.written_planes)) return std::nullopt;
      if (loops_.mentions(statement, planes.read_planes) && (!simple || !stores.empty())) {
        return std::nullopt;
      }
    }
    if (!site) return std::nullopt;
    std::optional<Position> position = position_of(*site, defined);
    if (!position) return std::nullopt;
    for (std::size_t a = 0; a < position->coordinates.size(); ++a) {
      std::vector<std::int64_t> unit_weights(position->coordinates.size());
      unit_weights[a] = 1;
      if (position->coordinates[a].weights != unit_weights) return std::nullopt;
    }
    // The position as the coordinates give it, which holds wherever the body reads it, where the
    // register that the store names may be defined only after the reads.
    Ex position_at = loops_.through(*site, defined.lets);
    if (!loops_.steady(position_at, defined.lets)) return std::nullopt;
    Turned found{std::nullopt, false, {}, {}, {}, position_at};
    bool read_apart = true;
    for (const Stmt& statement : box.body) {
      for (Ex expression : expressions(statement)) {
        any_expression(loops_.exprs(), expression, [&](Ex inner) {
          auto read = loops_.exprs().as<ex::Load>(inner);
          auto plane = read ? loops_.exprs().as<ex::R>(read->plane) : std::nullopt;
          if (plane && planes.read_planes.contains(plane->reg)) {
            std::optional<std::vector<std::int64_t>> step =
                step_between(*position, read->index, defined);
            if (!step) {
              read_apart = false;
            } else if (std::ranges::all_of(*step, [](std::int64_t s) { return s == 0; })) {
              found.at_site.emplace(inner, loops_.load(read->plane, position_at));
            } else {
              found.steps.push_back(std::move(*step));
            }
          }
          return false;
        });
        read_apart = read_apart && only_loaded(expression, planes.read_planes);
      }
    }
    if (!read_apart) return std::nullopt;
    for (const stmt::Store* store : stores) {
      Reg as_read = planes.read_of.at(loops_.exprs().as<ex::R>(store->plane)->reg);
      auto own = [&](Ex arm) {
        auto sample = loops_.exprs().as<ex::Load>(loops_.through(arm, defined.lets));
        auto plane = sample ? loops_.exprs().as<ex::R>(sample->plane) : std::nullopt;
        if (!plane || plane->reg != as_read) return false;
        std::optional<std::vector<std::int64_t>> step =
            step_between(*position, sample->index, defined);
        return step && std::ranges::all_of(*step, [](std::int64_t s) { return s == 0; });
      };
      if (own(store->value)) continue;
      auto choice = loops_.exprs().as<ex::Sel>(loops_.through(store->value, defined.lets));
      std::optional<Turn> turn;
      if (choice && (own(choice->then) != own(choice->otherwise))) {
        turn = turn_of(choice->condition, own(choice->otherwise), defined);
        if (turn) {
          found.tests.emplace_back(loops_.through(choice->condition, defined.lets),
                                   !own(choice->then));
        }
      }
      if (!turn) {
        found.writes_anew = true;
      } else if (found.turn && !(*found.turn == *turn)) {
        return std::nullopt;
      } else {
        found.turn = turn;
      }
    }
    return found;
  }

  /// The inverse of `value` modulo `modulus`, where they share no factor.
  static std::optional<std::int64_t> inverse_modulo(std::int64_t value, std::int64_t modulus) {
    std::int64_t residue = ((value % modulus) + modulus) % modulus;
    for (std::int64_t candidate = 1; candidate < modulus; ++candidate) {
      if (residue * candidate % modulus == 1) return candidate;
    }
    return std::nullopt;
  }

  static constexpr std::int64_t widest_walked_modulus = 1 << 16;

  /// The remainder from 0 of an Int expression by a positive constant, written so that the ranges
  /// of the Ints tell that it lies in [0, modulus).
  Ex remainder_from_zero(Ex value, std::int64_t modulus) {
    Ex rest = loops_.bin(BOp::IRem, value, loops_.integer(modulus));
    return loops_.bin(BOp::IRem, loops_.bin(BOp::IAdd, rest, loops_.integer(modulus)),
                      loops_.integer(modulus));
  }

  /// How a loop walks the class of its turn alone, where it can: its innermost axis's range, the
  /// loop's count of sites and the inverse of the form's weight on that axis modulo the modulus.
  struct ClassWalk {
    Range row;
    std::int64_t count;
    std::int64_t inverse;

    std::int64_t extent() const { return row.greatest - row.least + 1; }
  };

  /// Where each row holds a whole number of the form's steps, so that each row has as many sites
  /// of the class, and the loop reads nothing of its site's position in its box.
  std::optional<ClassWalk> class_walk(const stmt::MapBox& box, const Turn& turn) const {
    const stmt::MapBox::LoopAxis& inner = box.axes.back();
    std::optional<Range> row = loops_.counted(inner.range.start, inner.range.extent);
    std::optional<std::int64_t> count = loops_.constant(loops_.resolved(box.count));
    std::optional<std::int64_t> inverse = inverse_modulo(turn.form.weights.back(), turn.modulus);
    bool mentions_site = std::ranges::any_of(box.body, [&](const Stmt& statement) {
      return loops_.mentions(statement, RegSet{box.site});
    });
    if (!row || !count || !inverse || turn.modulus > widest_walked_modulus || mentions_site) {
      return std::nullopt;
    }
    ClassWalk walk{*row, *count, *inverse};
    if (walk.extent() % turn.modulus != 0) return std::nullopt;
    return walk;
  }

  /// The most classes of a turn whose rows are walked through scratch: the walks pass over every
  /// place of a row's stretch, and work at one in `modulus` of them.
  static constexpr std::int64_t most_classes_through_scratch = 4;

  /// Whether a loop that walks the class of its turn alone walks it row by row through a row of
  /// scratch: it has rows, each with sites of the class, its classes are few and as many as a
  /// power of two, whose remainder is a mask of the place along the row, and the position where it
  /// stores names no register that its body defines, so that a walk after the one that works out
  /// the new values can store at it.
  bool through_scratch_rows(const stmt::MapBox& box, const Turned& turned) const {
    const Turn& turn = *turned.turn;
    std::optional<ClassWalk> walk = class_walk(box, turn);
    if (box.axes.size() < 2 || !std::has_single_bit(static_cast<std::uint64_t>(turn.modulus)) ||
        turn.modulus > most_classes_through_scratch || !walk || walk->extent() == 0) {
      return false;
    }
    RegSet inside;
    for (const Stmt& statement : box.body) {
      RegSet defined = SiteLoops::defined(statement);
      inside.insert(defined.begin(), defined.end());
    }
    for (const auto& axis : box.axes) {
      inside.erase(axis.variable);
      inside.erase(axis.coordinate);
    }
    return !loops_.mentions(turned.site, inside);
  }

  /// Has a box loop whose every site that it changes lies in the class of its turn walk that class
  /// alone: its innermost axis runs over every `modulus`th site of each row, from the first of the
  /// class, where the rows hold a whole number of such steps so that each row has as many. The
  /// sites passed over keep their samples, as the loop would have kept them.
  void walk_one_class(stmt::MapBox& box, const Turned& turned, const FieldPlanes& planes) {
    const Turn& turn = *turned.turn;
    std::int64_t modulus = turn.modulus;
    std::optional<ClassWalk> walk = class_walk(box, turn);
    if (!walk) return;
    bool by_rows = through_scratch_rows(box, turned);
    std::size_t last = box.axes.size() - 1;
    stmt::MapBox::LoopAxis& inner = box.axes[last];
    const Range& row = walk->row;
    std::int64_t extent = walk->extent();
    // What the class asks of the innermost coordinate, modulo the modulus, from the rest: each
    // term is reduced first so that no sum or product leaves the Int range.
    auto reduced = [&](std::int64_t value) { return ((value % modulus) + modulus) % modulus; };
    // Each term is taken from 0 below the modulus, and those that the form adds are subtracted as
    // their complements, so the sum is never negative.
    std::int64_t fixed = reduced(reduced(turn.form.weights[last]) * reduced(row.least) +
                                 reduced(turn.form.constant));
    Ex wanted = loops_.bin(BOp::IAdd, remainder_from_zero(turn.colour, modulus),
                           loops_.integer(reduced(modulus - fixed)));
    for (std::size_t a = 0; a < last; ++a) {
      std::int64_t weight = reduced(modulus - reduced(turn.form.weights[a]));
      if (weight == 0) continue;
      Ex coordinate = remainder_from_zero(loops_.r(box.axes[a].variable), modulus);
      wanted =
          loops_.bin(BOp::IAdd, wanted, loops_.bin(BOp::IMul, loops_.integer(weight), coordinate));
    }
    Ex first = loops_.bin(BOp::IMul, loops_.bin(BOp::IRem, wanted, loops_.integer(modulus)),
                          loops_.integer(walk->inverse));
    Reg from = loops_.reg("class_start", Ty::Int);
    Reg step = loops_.reg("class_step", Ty::Int);
    Reg step_coordinate = loops_.reg("class_step", Ty::Int);
    Block body;
    body.push_back(stmt::Let{from, loops_.bin(BOp::IRem, first, loops_.integer(modulus))});
    Ex coordinate =
        loops_.bin(BOp::IAdd, loops_.bin(BOp::IAdd, loops_.integer(row.least), loops_.r(from)),
                   loops_.bin(BOp::IMul, loops_.integer(modulus), loops_.r(step)));
    body.push_back(stmt::Let{inner.variable, coordinate});
    if (inner.coordinate != inner.variable) {
      body.push_back(stmt::Let{inner.coordinate, loops_.r(inner.variable)});
    }
    for (Stmt& statement : box.body) body.push_back(std::move(statement));
    box.body = std::move(body);
    // At a site of the class, the remainder of the form is that of the colour, so each test takes
    // the new value at every site walked or at none, as the colour lies in [0, modulus) or not.
    Ex in_range = loops_.bin(BOp::IEq, remainder_from_zero(turn.colour, modulus), turn.colour);
    std::unordered_map<Ex, Ex> decided;
    for (auto [test, new_where_true] : turned.tests) {
      decided.emplace(test, new_where_true ? in_range : loops_.logical_not(in_range));
    }
    loops_.substitute(box.body, decided);
    Reg variable = inner.variable;
    Reg coordinate_reg = inner.coordinate;
    inner = {Axis{loops_.integer(0), loops_.integer(extent / modulus)}, step, step_coordinate};
    box.count = loops_.integer(walk->count / modulus);
    if (by_rows) {
      walk_rows_through_scratch(box, turned, planes.written_planes, row.least, variable,
                                coordinate_reg);
    }
  }

  /// Has a loop that walks one class of each row alone, as `walk_one_class` leaves it, walk each
  /// row's stretch from its first site of the class to its last twice: first working out the new
  /// value at each place of the class into a row of scratch, then storing the field at those
  /// places from it. No pass of either walk stores what a later pass of the same walk loads, so
  /// both run in vector lanes over whole stretches of the row, under a mask of the class; and at a
  /// place of another class neither reads the field nor stores it, as another share may be
  /// writing or reading the sites there.
  void walk_rows_through_scratch(stmt::MapBox& box, const Turned& turned, const RegSet& written,
                                 std::int64_t least, Reg along, Reg along_coordinate) {
    std::int64_t modulus = turned.turn->modulus;
    std::int64_t steps = *loops_.constant(box.axes.back().range.extent);
    std::int64_t rows = *loops_.constant(box.count) / steps;
    // The last site of the class is the first of the last step, so no place lies past the row.
    std::int64_t places = modulus * (steps - 1) + 1;
    Reg from = box.body.front().as<stmt::Let>()->reg;
    Reg place = loops_.reg("class_place", Ty::Int);
    Ex of_class =
        loops_.bin(BOp::IEq, loops_.bin(BOp::IAnd, loops_.r(place), loops_.integer(modulus - 1)),
                   loops_.integer(0));
    Ex placed = loops_.bin(BOp::IAdd, loops_.bin(BOp::IAdd, loops_.integer(least), loops_.r(from)),
                           loops_.r(place));
    // The second walk names the coordinate along the row by a register of its own.
    Reg put_along = loops_.reg("class_coordinate", Ty::Int);
    std::unordered_map<Ex, Ex> at_place = {{loops_.r(along), loops_.r(put_along)},
                                           {loops_.r(along_coordinate), loops_.r(put_along)}};
    std::unordered_map<Ex, Ex> done;
    Block walked;
    Block worked;
    Block put;
    std::vector<Reg> scratch;
    for (std::size_t at = 1; at < box.body.size(); ++at) {
      Stmt& statement = box.body[at];
      if (auto* let = statement.as<stmt::Let>();
          let && (let->reg == along || let->reg == along_coordinate)) {
        if (let->reg == along) let->value = placed;
        walked.push_back(std::move(statement));
        continue;
      }
      auto* store = statement.as<stmt::Store>();
      if (!store || !loops_.mentions(store->plane, written)) {
        worked.push_back(std::move(statement));
        continue;
      }
      Ty sample = loops_.unit().plane_sample(store->plane);
      Reg row = loops_.reg("class_row", plane_of(sample));
      scratch.push_back(row);
      worked.push_back(stmt::Store{loops_.r(row), loops_.r(place), store->value});
      put.push_back(stmt::Store{store->plane, loops_.substituted(store->index, at_place, done),
                                loops_.load(loops_.r(row), loops_.r(place))});
    }
    Block stored;
    stored.push_back(stmt::Let{put_along, placed});
    stored.push_back(stmt::If{of_class, std::move(put), {}});
    walked.push_back(stmt::If{of_class, std::move(worked), {}});
    Reg put_place = loops_.reg("class_place", Ty::Int);
    loops_.substitute(stored, {{loops_.r(place), loops_.r(put_place)}});
    auto walk = [&](Reg variable, Block body) {
      Reg coordinate = loops_.reg("class_place", Ty::Int);
      return stmt::MapBox{{{Axis{loops_.integer(0), loops_.integer(places)}, variable, coordinate}},
                          loops_.integer(places),
                          loops_.reg("class_place_site", Ty::Int),
                          std::move(body)};
    };
    Block body;
    body.push_back(std::move(box.body.front()));
    for (Reg row : scratch) body.push_back(stmt::Alloc{row, loops_.integer(places)});
    body.push_back(walk(place, std::move(walked)));
    body.push_back(walk(put_place, std::move(stored)));
    for (auto row = scratch.rbegin(); row != scratch.rend(); ++row)
      body.push_back(stmt::Free{*row});
    box.axes.pop_back();
    box.count = loops_.integer(rows);
    box.site = loops_.reg("row_site", Ty::Int);
    box.body = std::move(body);
  }

  /// Joins each run of branches of the leaves' stores, one right after another on the same test,
  /// into the first of the run, which then stores every leaf where it takes the new value: a read
  /// that several leaves' new values share then moves into the one arm. The places of the
  /// branches that are left.
  static std::vector<std::size_t> joined_branches(Block& body,
                                                  const std::vector<std::size_t>& branches) {
    std::vector<std::size_t> left;
    std::vector<bool> gone(body.size(), false);
    for (std::size_t at : branches) {
      auto& branch = *body[at].as<stmt::If>();
      auto* first =
          !left.empty() && left.back() + 1 == at ? body[left.back()].as<stmt::If>() : nullptr;
      if (first && first->condition == branch.condition &&
          first->then.empty() == branch.then.empty()) {
        for (Stmt& statement : branch.then) first->then.push_back(std::move(statement));
        for (Stmt& statement : branch.otherwise) first->otherwise.push_back(std::move(statement));
        gone[at] = true;
        continue;
      }
      left.push_back(at);
    }
    Block kept;
    std::vector<std::size_t> places;
    for (std::size_t position = 0; position < body.size(); ++position) {
      if (gone[position]) continue;
      if (std::ranges::find(left, position) != left.end()) places.push_back(kept.size());
      kept.push_back(std::move(body[position]));
    }
    body = std::move(kept);
    return places;
  }

  /// Makes each read of the field off the site that is left outside the arms that store new
  /// values, as one that a statement after them reads too, read the site's own sample where the
  /// site keeps it, which no loop writes anew.
  void read_own_site_where_kept(Block& body, const std::vector<std::size_t>& branches,
                                const RegSet& read_planes) {
    const auto& first = *body[branches.front()].as<stmt::If>();
    std::optional<Ex> site;
    for_each_statement(first.then.empty() ? first.otherwise : first.then,
                       [&](const Stmt& statement) {
                         if (const auto* store = statement.as<stmt::Store>()) site = store->index;
                       });
    if (!site) return;
    Ex stored = first.then.empty() ? loops_.logical_not(first.condition) : first.condition;
    std::vector<Ex> off_site;
    Block outside;
    std::vector<std::size_t> places;
    for (std::size_t position = 0; position < body.size(); ++position) {
      const auto* branch = body[position].as<stmt::If>();
      bool arm = std::ranges::find(branches, position) != branches.end() &&
                 branch->condition == first.condition;
      if (arm) continue;
      visit_within(body[position], [&](const Stmt& statement) {
        for (Ex expression : expressions(statement)) {
          any_expression(loops_.exprs(), expression, [&](Ex inner) {
            auto sample = loops_.exprs().as<ex::Load>(inner);
            auto plane = sample ? loops_.exprs().as<ex::R>(sample->plane) : std::nullopt;
            if (plane && read_planes.contains(plane->reg) && sample->index != *site) {
              off_site.push_back(inner);
            }
            return false;
          });
        }
      });
      places.push_back(position);
      outside.push_back(std::move(body[position]));
    }
    // The reads are gathered first, as a new expression may move those of the arena.
    std::unordered_map<Ex, Ex> own;
    for (Ex read : off_site) {
      ex::Load sample = *loops_.exprs().as<ex::Load>(read);
      own.emplace(read, loops_.load(sample.plane, loops_.sel(stored, sample.index, *site)));
    }
    if (!own.empty()) loops_.substitute(outside, own);
    for (std::size_t index = 0; index < places.size(); ++index) {
      body[places[index]] = std::move(outside[index]);
    }
  }

  /// Adds to `into` the registers that a statement reads, at any depth.
  void add_reads(const Stmt& statement, RegSet& into) const {
    std::vector<Reg> read;
    visit_within(statement, [&](const Stmt& inner) {
      for (Ex expression : expressions(inner)) regs_in(loops_.exprs(), expression, read);
    });
    into.insert(read.begin(), read.end());
  }

  /// Moves into the arm of the branch at `at` that stores a new value the definitions that only
  /// that arm reads, and drops those that nothing reads; by place, what left the body. In a
  /// turn, a site that keeps its sample then reads nothing off its site: its neighbours are of the
  /// class that the turn writes anew, and another share may be writing them.
  std::vector<bool> sink_into_stored_arm(Block& body, std::size_t at) {
    auto& branch = *body[at].as<stmt::If>();
    bool stores_then = !branch.then.empty();
    if (stores_then == !branch.otherwise.empty()) return {};
    Block& arm = stores_then ? branch.then : branch.otherwise;
    RegSet outside;
    RegSet inside;
    for (std::size_t later = at + 1; later < body.size(); ++later) add_reads(body[later], outside);
    std::vector<Reg> condition;
    regs_in(loops_.exprs(), branch.condition, condition);
    outside.insert(condition.begin(), condition.end());
    for (const Stmt& statement : arm) add_reads(statement, inside);
    Lets lets = SiteLoops::lets_of(body);
    std::vector<bool> moves(at, false);
    std::vector<bool> drops(at, false);
    for (std::size_t before = at; before-- > 0;) {
      const auto* let = body[before].as<stmt::Let>();
      if (let && lets.writes[let->reg] == 1 && !outside.contains(let->reg)) {
        (inside.contains(let->reg) ? moves : drops)[before] = true;
        if (moves[before]) add_reads(body[before], inside);
        continue;
      }
      add_reads(body[before], outside);
    }
    Block sunk;
    Block kept;
    for (std::size_t position = 0; position < body.size(); ++position) {
      if (position < at && drops[position]) continue;
      if (position < at && moves[position]) {
        sunk.push_back(std::move(body[position]));
        continue;
      }
      kept.push_back(std::move(body[position]));
    }
    std::size_t taken = static_cast<std::size_t>(std::ranges::count(moves, true)) +
                        static_cast<std::size_t>(std::ranges::count(drops, true));
    std::size_t branch_at = at - taken;
    Block& stored = stores_then ? kept[branch_at].as<stmt::If>()->then
                                : kept[branch_at].as<stmt::If>()->otherwise;
    for (Stmt& statement : stored) sunk.push_back(std::move(statement));
    stored = std::move(sunk);
    body = std::move(kept);
    for (std::size_t position = 0; position < at; ++position) {
      moves[position] = moves[position] || drops[position];
    }
    return moves;
  }

  SiteLoops& loops_;
};

}  // namespace

std::optional<std::vector<Turned>> turns_of(SiteLoops& loops, const std::vector<std::size_t>& at,
                                            const FieldPlanes& planes,
                                            base::FunctionRef<void(Stmt&)> settle) {
  return ClassTurns(loops).turns_of(at, planes, settle);
}

void take_turn(SiteLoops& loops, stmt::MapBox& box, const Turned& turned,
               const FieldPlanes& planes) {
  ClassTurns(loops).take_turn(box, turned, planes);
}

void sink_into_stored_arms(SiteLoops& loops, Block& body, std::vector<std::size_t> branches,
                           const RegSet& read_planes) {
  ClassTurns(loops).sink_into_stored_arms(body, std::move(branches), read_planes);
}

}  // namespace sorvel::kernel::lower
