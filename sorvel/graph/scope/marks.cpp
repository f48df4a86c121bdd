#include "sorvel/graph/scope/marks.h"

#include <algorithm>

#include "base/match.h"

namespace sorvel::graph::scope {
namespace {

using ast::Expr;
using ast::ExprPointer;

/// An expression without one of its marks, and the operand that carried that mark.
struct Stripped {
  ExprPointer expr;
  ExprPointer operand;
};

using Found = std::optional<Stripped>;

/// When `expr` is itself `x?`: the copy holds `stand_in` where `x` stood.
Found strip_own_mark(const Expr& expr, const ExprPointer& stand_in) {
  const auto* mark = expr.as<Expr::Absent>();
  return mark ? Found({stand_in, mark->value}) : std::nullopt;
}

/// A copy of `form` in which `strip` has taken a mark from the member `place`.
template <class Form>
Found strip_member(const Form& form, ExprPointer Form::*place, const ExprPointer& stand_in) {
  Found found = strip_own_mark(*(form.*place), stand_in);
  if (!found) return found;
  Form copy = form;
  copy.*place = found->expr;
  return Stripped{ast::make_expr(std::move(copy)), found->operand};
}

// NOLINTNEXTLINE(bugprone-return-const-ref-from-parameter): a projection of an element in place
const ExprPointer& value_of(const ExprPointer& item) { return item; }
const ExprPointer& value_of(const ast::MarkedArgument& item) { return item.value; }
ExprPointer& value_of(ExprPointer& item) { return item; }
ExprPointer& value_of(ast::MarkedArgument& item) { return item.value; }

/// A copy of `form` without the mark of the first marked one of `items`.
template <class Form, class Item>
Found strip_first(const Form& form, std::vector<Item> Form::*items, const ExprPointer& stand_in) {
  for (std::size_t i = 0; i < (form.*items).size(); ++i) {
    if (Found found = strip_own_mark(*value_of((form.*items)[i]), stand_in)) {
      Form copy = form;
      value_of((copy.*items)[i]) = found->expr;
      return Stripped{ast::make_expr(std::move(copy)), found->operand};
    }
  }
  return std::nullopt;
}

Found strip_collection(const ast::ForAst& header, const ExprPointer& stand_in) {
  // Under `for` a List literal names the collections of a lockstep walk, and each takes a mark.
  const auto* lockstep = header.each ? nullptr : header.collection->as<Expr::List>();
  Found found = lockstep ? strip_first(*lockstep, &Expr::List::items, stand_in)
                         : strip_own_mark(*header.collection, stand_in);
  if (!found) return found;
  auto copy = std::make_shared<ast::ForAst>(header);
  copy->collection = found->expr;
  return Stripped{ast::make_expr(Expr::For{std::move(copy)}), found->operand};
}

/// A mark that a form holds itself, in one of its operands.
Found strip_own_operand(const Expr& expr, const ExprPointer& stand_in) {
  return base::match(
      expr.form,
      [&](const Expr::Call& e) { return strip_first(e, &Expr::Call::arguments, stand_in); },
      [&](const Expr::PrimedCall& e) {
        return strip_first(e, &Expr::PrimedCall::arguments, stand_in);
      },
      [&](const Expr::Index& e) { return strip_member(e, &Expr::Index::target, stand_in); },
      [&](const Expr::Component& e) { return strip_member(e, &Expr::Component::value, stand_in); },
      [&](const Expr::Match& e) { return strip_member(e, &Expr::Match::scrutinee, stand_in); },
      [&](const Expr::For& e) { return strip_collection(*e.header, stand_in); },
      [](const auto&) { return Found(); });
}

/// The form inside a line mark, a configuration, a payload or a `with`, which wrap a call.
const ExprPointer* wrapped(const Expr& expr) {
  using Inner = const ExprPointer*;
  return base::match(
      expr.form, [](const Expr::Line& e) -> Inner { return &e.expr; },
      [](const Expr::Config& e) -> Inner { return &e.target; },
      [](const Expr::Payload& e) -> Inner { return &e.target; },
      [](const Expr::With& e) -> Inner { return &e.target; },
      [](const auto&) -> Inner { return nullptr; });
}

template <class Form>
ExprPointer with_member(const Form& form, ExprPointer Form::*place, ExprPointer inner) {
  Form copy = form;
  copy.*place = std::move(inner);
  return ast::make_expr(std::move(copy));
}

/// A copy of a wrapper that `wrapped` sees into, around `inner`.
ExprPointer rewrapped(const Expr& wrapper, ExprPointer inner) {
  return base::match(
      wrapper.form,
      [&](const Expr::Line& e) { return with_member(e, &Expr::Line::expr, std::move(inner)); },
      [&](const Expr::Config& e) {
        return with_member(e, &Expr::Config::target, std::move(inner));
      },
      [&](const Expr::Payload& e) {
        return with_member(e, &Expr::Payload::target, std::move(inner));
      },
      [&](const Expr::With& e) { return with_member(e, &Expr::With::target, std::move(inner)); },
      [](const auto&) { return ExprPointer(); });
}

/// Walks the wrappers by a loop, since a chain of `with` is as long as a line.
Found strip_mark(const Expr& expr, const ExprPointer& stand_in) {
  std::vector<const Expr*> wrappers;
  const Expr* core = &expr;
  while (const ExprPointer* inner = wrapped(*core)) {
    wrappers.push_back(core);
    core = inner->get();
  }
  Found found = strip_own_operand(*core, stand_in);
  for (auto wrapper = wrappers.rbegin(); found && wrapper != wrappers.rend(); ++wrapper)
    found->expr = rewrapped(**wrapper, std::move(found->expr));
  return found;
}

}  // namespace

std::optional<Guard> mark_guard(const Expr& expr, const ExprPointer& stand_in) {
  Found found = strip_mark(expr, stand_in);
  if (!found) return std::nullopt;
  ExprPointer none = ast::make_expr(Expr::None{});
  ExprPointer is_none = ast::make_expr(Expr::Binary{ast::BinOp::Eq, stand_in, none});
  return Guard{found->operand, ast::make_expr(Expr::Conditional{is_none, none, found->expr})};
}

std::vector<ConfigLink> links_on(std::size_t line, std::span<const ExprPointer> configs) {
  std::vector<ConfigLink> links;
  for (const ExprPointer& config : configs) links.push_back({config.get(), line});
  return links;
}

Zone peel(const Expr& expr) {
  Zone zone{.core = &expr};
  for (;;) {
    const Expr::Form& form = zone.core->form;
    if (const auto* mark = std::get_if<Expr::Line>(&form)) {
      zone.line = mark->line;
      zone.core = mark->expr.get();
    } else if (const auto* configured = std::get_if<Expr::Config>(&form)) {
      zone.configs.push_back({configured->config.get(), configured->line});
      zone.core = configured->target.get();
    } else if (const auto* filled = std::get_if<Expr::Payload>(&form)) {
      if (!zone.payload) zone.payload = &filled->body;
      zone.core = filled->target.get();
    } else if (const auto* link = std::get_if<Expr::With>(&form)) {
      zone.controls.push_back(link->control.get());
      zone.core = link->target.get();
    } else {
      break;
    }
  }
  std::reverse(zone.configs.begin(), zone.configs.end());
  std::reverse(zone.controls.begin(), zone.controls.end());
  return zone;
}

}  // namespace sorvel::graph::scope
