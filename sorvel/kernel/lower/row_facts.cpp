#include "sorvel/kernel/lower/row_facts.h"

#include <algorithm>
#include <array>

#include "sorvel/kernel/lower/site_checks.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {

PortRegisters::PortRegisters(const Unit& unit) {
  std::vector<bool> changed(unit.registers.size());  // By register.
  for_each_statement(unit.body, [&](const Stmt& statement) {
    if (const auto* assign = statement.as<stmt::Assign>()) changed[assign->reg.index] = true;
  });
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* let = statement.as<stmt::Let>();
    if (!let || changed[let->reg.index]) return;
    if (auto port = unit.exprs.as<ex::Port>(let->value); port && !port->site) {
      parts_.emplace(let->reg, *port);
      regs_.emplace(key(*port), let->reg);
    }
  });
}

std::uint64_t PortRegisters::key(const ex::Port& port) {
  return (std::uint64_t{port.slot.index} << 40) |
         (std::uint64_t{std::to_underlying(port.part)} << 32) | port.position;
}

RowFacts::RowFacts(Unit& unit, const PortRegisters& ports, const stmt::For& loop,
                   std::unordered_set<Reg> written)
    : unit_(unit), ports_(ports), build_(unit), loop_(loop), written_(std::move(written)) {
  written_.insert(loop.variable);
  for (const Stmt& statement : loop.body) {
    const auto* let = statement.as<stmt::Let>();
    auto sum = let ? unit.exprs.as<ex::Bin>(let->value) : std::nullopt;
    if (!sum || sum->op != BOp::IAdd || sum->right != build_.r(loop.variable)) continue;
    std::vector<Reg> read;
    regs_in(unit.exprs, sum->left, read);
    if (std::ranges::none_of(read, [&](Reg reg) { return written_.contains(reg); })) {
      counted_ = let->value;
    }
    break;
  }
}

Forms RowFacts::unknown_forms() const { return Forms(unit_.registers.size()); }

std::optional<std::int64_t> RowFacts::constant(const Form& form) const {
  if (form.kind != Form::Kind::Invariant) return std::nullopt;
  if (auto integer = unit_.exprs.as<ex::I>(form.invariant)) return integer->value;
  return std::nullopt;
}

/// Whether the offset of a coordinate stays in the Int range for every value of its window.
static bool reaches(const Form& form) {
  std::int64_t least;
  std::int64_t greatest;
  return !form.window || (!__builtin_add_overflow(form.offset, form.window->least, &least) &&
                          !__builtin_add_overflow(form.offset, form.window->greatest, &greatest));
}

/// `a + b` or `a − b` of a coordinate and a constant; or the sum of the loop's variable, or of a
/// value that does not change along the row, and a window's variable plus a constant.
std::optional<Form> RowFacts::offset_sum(BOp op, const Form& a, const Form& b) const {
  std::optional<std::int64_t> k = constant(b);
  if (a.is_coordinate() && k) {
    Form sum = a;
    bool overflows = op == BOp::IAdd ? __builtin_add_overflow(a.offset, *k, &sum.offset)
                                     : __builtin_sub_overflow(a.offset, *k, &sum.offset);
    if (!overflows && reaches(sum)) return sum;
    return std::nullopt;
  }
  if (op != BOp::IAdd) return std::nullopt;
  bool bare_window = b.kind == Form::Kind::Across && constant(Form::of(b.invariant)) == 0;
  if (bare_window && a.kind == Form::Kind::Offset && !a.window) {
    Form sum = a;
    sum.window = b.window;
    if (!__builtin_add_overflow(a.offset, b.offset, &sum.offset) && reaches(sum)) return sum;
    return std::nullopt;
  }
  if (bare_window && a.kind == Form::Kind::Invariant && !k) {
    Form sum = b;
    sum.invariant = a.invariant;
    return sum;
  }
  if (b.is_coordinate() && !a.is_coordinate()) return offset_sum(op, b, a);
  return std::nullopt;
}

Form RowFacts::form_of(Ex expression, const Forms& forms) {
  ExNode node = unit_.exprs[expression];
  if (const auto* read = std::get_if<ex::R>(&node)) {
    if (read->reg == loop_.variable) return Form::offset_by(0);
    if (!written_.contains(read->reg)) return Form::of(expression);
    return forms[read->reg.index];
  }
  if (std::holds_alternative<ex::Load>(node)) return {};
  if (const auto* sel = std::get_if<ex::Sel>(&node)) {
    if (auto test = unit_.exprs.as<ex::Bin>(sel->condition)) {
      if (std::optional<bool> known = decided(test->op, test->left, test->right, forms)) {
        return form_of(*known ? sel->then : sel->otherwise, forms);
      }
    }
    if (std::optional<Ex> coordinate = clamped(*sel, forms)) return form_of(*coordinate, forms);
  }
  if (const auto* port = std::get_if<ex::Port>(&node); port && port->site) return {};
  if (const auto* bin = std::get_if<ex::Bin>(&node)) {
    if (expression == counted_) return {Form::Kind::Offset, 0, {}, std::nullopt, bin->left};
    std::size_t facts_before = facts_.size();
    Form left = form_of(bin->left, forms);
    Form right = form_of(bin->right, forms);
    if (bin->op == BOp::IAdd || bin->op == BOp::ISub) {
      if (std::optional<Form> sum = offset_sum(bin->op, left, right)) return *sum;
    }
    // A remainder is its own dividend where that lies in [0, divisor − 1], as in the middle of a
    // row that wraps around a torus.
    if (bin->op == BOp::IRem && left.is_coordinate() && right.kind == Form::Kind::Invariant &&
        may_be_dividend(left, right.invariant)) {
      add_fact(
          {left, build_.integer(0), build_.bin(BOp::ISub, right.invariant, build_.integer(1))});
      return left;
    }
    // The operands' forms stand, unless finding them taught a fact that may decide more of them.
    if (facts_.size() == facts_before) {
      auto invariant = [](const Form& form) { return form.kind == Form::Kind::Invariant; };
      if (!invariant(left) || !invariant(right)) return {};
      return Form::of(
          build_.with_operands(expression, std::array{left.invariant, right.invariant}));
    }
  }
  base::SmallVector<Ex, 3> invariants;
  for (Ex operand : operands(node)) {
    Form form = form_of(operand, forms);
    if (form.kind != Form::Kind::Invariant) return {};
    invariants.push_back(form.invariant);
  }
  return Form::of(build_.with_operands(expression, invariants));
}

/// Whether the row may meet a site where `dividend` lies in [0, divisor − 1]. It cannot where the
/// loop's bounds and the divisor are constants that keep it out, as for `mod(i + 2 * n, n)`, whose
/// middle would then be empty.
bool RowFacts::may_be_dividend(const Form& dividend, Ex divisor) const {
  std::optional<std::int64_t> lower = build_.folded(loop_.lower);
  std::optional<std::int64_t> upper = build_.folded(loop_.upper);
  std::optional<std::int64_t> count = build_.folded(divisor);
  std::int64_t least;
  std::int64_t greatest;
  if (!dividend.moves() || dividend.origin || !lower || !upper || !count || *lower >= *upper ||
      __builtin_add_overflow(*lower, dividend.least_offset(), &least) ||
      __builtin_add_overflow(*upper - 1, dividend.greatest_offset(), &greatest)) {
    return true;
  }
  return least < *count && greatest >= 0;
}

/// The coordinate that a selection between it and a bound chooses on one side of the bound, as a
/// clamp or a least or greatest does, and the fact that keeps it on that side. At the bound both
/// arms are equal, so the selection is the coordinate all through the fact's range.
std::optional<Ex> RowFacts::clamped(const ex::Sel& selection, const Forms& forms) {
  auto test = unit_.exprs.as<ex::Bin>(selection.condition);
  if (!test || (test->op != BOp::ILt && test->op != BOp::ILe && test->op != BOp::IGt &&
                test->op != BOp::IGe)) {
    return std::nullopt;
  }
  bool between_sides = (selection.then == test->left && selection.otherwise == test->right) ||
                       (selection.then == test->right && selection.otherwise == test->left);
  if (!between_sides) return std::nullopt;
  Form left = form_of(test->left, forms);
  Form right = form_of(test->right, forms);
  bool coordinate_left = left.is_coordinate();
  const Form& coordinate = coordinate_left ? left : right;
  const Form& bound = coordinate_left ? right : left;
  if (!coordinate.is_coordinate() || bound.kind != Form::Kind::Invariant) {
    return std::nullopt;
  }
  // Whether the test holds where the coordinate lies above the bound, and so whether the
  // selection keeps the coordinate there or below it.
  bool greater_holds = test->op == BOp::IGt || test->op == BOp::IGe;
  if (!coordinate_left) greater_holds = !greater_holds;
  Ex chosen_above = greater_holds ? selection.then : selection.otherwise;
  Ex coordinate_side = coordinate_left ? test->left : test->right;
  bool keeps_above = chosen_above == coordinate_side;
  add_fact({coordinate, keeps_above ? std::optional(bound.invariant) : std::nullopt,
            keeps_above ? std::nullopt : std::optional(bound.invariant)});
  return coordinate_side;
}

Form RowFacts::ring_form(const stmt::Ring& ring, const Forms& forms) {
  Form left = form_of(ring.left, forms);
  Form right = form_of(ring.right, forms);
  if (ring.op != RingOp::Mul) {
    if (std::optional<Form> sum = offset_sum(plain(ring.op), left, right)) return *sum;
  }
  // Where it fails, nothing after it runs; where a false guard lets it wrap, so does this.
  if (left.kind == Form::Kind::Invariant && right.kind == Form::Kind::Invariant) {
    return Form::of(build_.bin(plain(ring.op), left.invariant, right.invariant));
  }
  return {};
}

bool RowFacts::has_fact(const Form& coordinate) const {
  return std::ranges::any_of(facts_,
                             [&](const Fact& fact) { return fact.coordinate == coordinate; });
}

void RowFacts::learn(const stmt::Check& check, const Forms& forms) {
  std::optional<SiteCheck> range = site_check(unit_.exprs, check.condition);
  if (!range) return;
  Form coordinate = form_of(range->coordinate, forms);
  if (!coordinate.is_known()) return;
  Form start = form_of(range->first, forms);
  Form end = form_of(range->last, forms);
  if (start.kind != Form::Kind::Invariant || end.kind != Form::Kind::Invariant) return;
  std::optional<Ex> has_sites;
  if (range->has_sites) {
    Form sites = form_of(*range->has_sites, forms);
    if (sites.kind != Form::Kind::Invariant) return;
    has_sites = sites.invariant;
  }
  add_fact({coordinate, start.invariant, end.invariant, has_sites});
}

void RowFacts::add_fact(const Fact& added) {
  if (std::ranges::find(facts_, added) != facts_.end()) return;
  facts_.push_back(added);
  used_.push_back(false);
}

/// Whether the field has sites because the facts put a coordinate inside each axis of its box.
bool RowFacts::has_sites(Slot slot) {
  for (std::uint32_t axis = 0; axis < unit_.port(slot).rank; ++axis) {
    std::optional<Reg> start = ports_.reg(slot, PortPart::Start, axis);
    std::optional<Reg> extent = ports_.reg(slot, PortPart::Ext, axis);
    if (!start || !extent) return false;
    Ex first = build_.r(*start);
    Ex last = last_site(build_, {first, build_.r(*extent)});
    auto found = std::ranges::find_if(facts_, [&](const Fact& fact) {
      return fact.start == first && fact.end == last && fact.has_sites;
    });
    if (found == facts_.end()) return false;
    used_[static_cast<std::size_t>(found - facts_.begin())] = true;
  }
  return true;
}

std::optional<bool> RowFacts::stated_sites(Ex test) {
  for (std::size_t index = 0; index < facts_.size(); ++index) {
    const std::optional<Ex>& has_sites = facts_[index].has_sites;
    if (!has_sites) continue;
    std::optional<bool> stated;
    if (test == *has_sites) stated = true;
    if (auto sites = unit_.exprs.as<ex::Bin>(*has_sites);
        sites && sites->op == BOp::IGt && test == axis_empty(build_, sites->left)) {
      stated = false;
    }
    if (!stated) continue;
    used_[index] = true;
    return stated;
  }
  return std::nullopt;
}

/// Whether the middle takes a coordinate and a bound that does not move along the row as equal,
/// as unequal, or neither. Each such comparison is noted, so that the row can tell whether they
/// meet in it.
std::optional<bool> RowFacts::taken_equal(Ex a, Ex b, const Forms& forms) {
  Form coordinate = form_of(a, forms);
  Form bound = form_of(b, forms);
  if (coordinate.kind == Form::Kind::Invariant) std::swap(coordinate, bound);
  // A coordinate of a window meets the value at several of its sites, or several times a row.
  if (!coordinate.is_known() || coordinate.window || bound.kind != Form::Kind::Invariant) {
    return std::nullopt;
  }
  Exclusion exclusion{coordinate, bound.invariant};
  auto found = std::ranges::find(exclusions_, exclusion);
  auto index = static_cast<std::size_t>(found - exclusions_.begin());
  if (found == exclusions_.end()) exclusions_.push_back(exclusion);
  return index < taken_.size() ? taken_[index] : rest_;
}

/// Whether `a op b` is known from the facts, where the comparison is of a coordinate and a bound,
/// or of a field's count and 0.
std::optional<bool> RowFacts::decided(BOp op, Ex a, Ex b, const Forms& forms) {
  auto zero = unit_.exprs.as<ex::I>(b);
  auto read = unit_.exprs.as<ex::R>(a);
  if (op == BOp::IGt && zero && zero->value == 0 && read) {
    const ex::Port* count = ports_.part(read->reg);
    if (count && count->part == PortPart::Count && has_sites(count->slot)) return true;
  }
  if (op == BOp::IEq || op == BOp::INe) {
    std::optional<bool> equal = taken_equal(a, b, forms);
    return equal ? std::optional(*equal == (op == BOp::IEq)) : std::nullopt;
  }
  if (op != BOp::IGe && op != BOp::ILe && op != BOp::IGt && op != BOp::ILt) return std::nullopt;
  Form coordinate = form_of(a, forms);
  Form bound = form_of(b, forms);
  if (!coordinate.is_known() || bound.kind != Form::Kind::Invariant) return std::nullopt;
  for (std::size_t index = 0; index < facts_.size(); ++index) {
    const Fact& fact = facts_[index];
    if (fact.coordinate != coordinate) continue;
    if (bound.invariant == fact.start && (op == BOp::IGe || op == BOp::ILt)) {
      used_[index] = true;
      return op == BOp::IGe;
    }
    if (bound.invariant == fact.end && (op == BOp::ILe || op == BOp::IGt)) {
      used_[index] = true;
      return op == BOp::ILe;
    }
  }
  return std::nullopt;
}

Ex RowFacts::simplified(Ex expression, const Forms& forms) {
  ++simplification_;
  if (simplified_.size() < unit_.exprs.size()) simplified_.resize(unit_.exprs.size());
  return simplified_part(expression, forms);
}

std::optional<Ex> RowFacts::simplified_guard(const std::optional<Ex>& guard, const Forms& forms) {
  if (!guard) return std::nullopt;
  Ex taken = simplified(*guard, forms);
  auto known = unit_.exprs.as<ex::B>(taken);
  if (known && known->value) return std::nullopt;
  return taken;
}

/// Part of the expression that `simplified` was given, each once.
Ex RowFacts::simplified_part(Ex expression, const Forms& forms) {
  if (simplified_[expression.index].simplification == simplification_) {
    return simplified_[expression.index].result;
  }
  ExNode node = unit_.exprs[expression];
  if (const auto* read = std::get_if<ex::R>(&node)) {
    const Form& known = forms[read->reg.index];
    if (known.kind == Form::Kind::Invariant && unit_.exprs.as<ex::B>(known.invariant)) {
      simplified_[expression.index] = {known.invariant, simplification_};
      return known.invariant;
    }
  }
  base::SmallVector<Ex, 3> own = operands(node);
  base::SmallVector<Ex, 3> replaced;
  for (Ex operand : own) replaced.push_back(simplified_part(operand, forms));
  Ex result =
      std::ranges::equal(own, replaced) ? expression : build_.with_operands(expression, replaced);
  auto truth = [&](Ex e) { return unit_.exprs.as<ex::B>(e); };
  if (const auto* bin = std::get_if<ex::Bin>(&node)) {
    if (std::optional<bool> stated = stated_sites(expression)) {
      result = build_.boolean(*stated);
    } else if (std::optional<bool> known = decided(bin->op, bin->left, bin->right, forms)) {
      result = build_.boolean(*known);
    } else if (bin->op == BOp::IRem && form_of(expression, forms).is_coordinate()) {
      // The middle lies where the dividend is in [0, divisor − 1], which it leaves as it is.
      result = replaced[0];
    } else if (bin->op == BOp::And || bin->op == BOp::Or) {
      bool absorbing = bin->op == BOp::Or;
      for (std::size_t side = 0; side < 2; ++side) {
        auto known = truth(replaced[side]);
        if (!known) continue;
        result = known->value == absorbing ? replaced[side] : replaced[1 - side];
        break;
      }
    }
  } else if (const auto* sel = std::get_if<ex::Sel>(&node)) {
    if (auto known = truth(replaced[0])) {
      result = known->value ? replaced[1] : replaced[2];
    } else if (std::optional<Ex> coordinate = clamped(*sel, forms)) {
      result = simplified_part(*coordinate, forms);
    }
  } else if (std::holds_alternative<ex::Not>(node)) {
    if (auto known = truth(replaced[0])) result = build_.boolean(!known->value);
  }
  simplified_[expression.index] = {result, simplification_};
  return result;
}

}  // namespace sorvel::kernel::lower
