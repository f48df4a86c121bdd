#include "sorvel/graph/lower/match.h"

#include "sorvel/graph/lower/lowerer.h"
#include "sorvel/graph/substitute.h"
#include "sorvel/graph/walk.h"

namespace sorvel::graph::lower {
namespace {

using ast::Expr;
using value::Elem;

/// `f(view : config)` parses as a variant's construction too. These forms can be a configuration.
bool could_configure(const Expr& expr) {
  return expr.is<Expr::Identifier>() || expr.is<Expr::Call>() || expr.is<Expr::Index>() ||
         expr.is<Expr::Config>() || expr.is<Expr::Map>();
}

}  // namespace

NodeId Matches::lower_match(const Expr::Match& match, const Scope& scope, Line line) {
  NodeId scrutinee = lowerer_.lower(*match.scrutinee, scope, line);
  if (context_.graph.is<Op::Refused>(scrutinee)) return scrutinee;
  Result<Elem> sum = scrutinee_sum(*match.scrutinee, scrutinee);
  if (!sum) return context_.refuse(line, sum.error());
  std::optional<std::vector<std::size_t>> variants = check_arms(match, *sum, line);
  if (!variants) return context_.refused();

  // Built from the inside out, so that the arms are tested in written order. Without an `else`, the
  // last arm needs no test.
  std::optional<NodeId> rest;
  if (match.otherwise) rest = lowerer_.lower(*match.otherwise, scope, line);
  if (match.arms.empty()) return *rest;
  NodeId tag = context_.intern(Op::SumTag{scrutinee});
  for (std::size_t i = match.arms.size(); i-- > 0;) {
    const std::size_t variant = (*variants)[i];
    Scope arm = scope.inner();
    lowerer_.patterns.bind_pattern(match.arms[i].pattern,
                                   context_.intern(Op::SumPayload{scrutinee, variant}),
                                   Absence::Excluded, arm, line);
    NodeId taken = lowerer_.lower(*match.arms[i].body, arm, line);
    if (rest) {
      NodeId holds = context_.intern(
          Op::Binary{tag, context_.intern(Op::Int{static_cast<std::int64_t>(variant)}), BinOp::Eq});
      taken = context_.intern(Op::Conditional{holds, taken, *rest});
    }
    rest = taken;
  }
  return *rest;
}

Result<Elem> Matches::scrutinee_sum(const Expr& written, NodeId scrutinee) {
  const auto* hold = context_.graph.as<Op::Hold>(scrutinee);
  const fit::Fit* fit = hold ? &context_.graph.fit(hold->fit) : nullptr;
  if (std::size_t rank = fit && !fit->of_contents() ? fit->rank.value_or(0) : 0) {
    return base::fail(
        "`match` reads one value, as `if` reads one truth; this scrutinee is a field of sums at "
        "rank {} — write the comprehension that reads the sites, `for s in S {{ match s {{ … }} "
        "}}`",
        rank);
  }
  if (std::optional<Elem> sum = lowerer_.queries.sum_of(scrutinee)) return *sum;

  if (std::optional<Elem> fiber = lowerer_.queries.fiber_of(scrutinee)) {
    const value::ProductDef* product = fiber->product_def();
    return base::fail(
        "`match` reads a sum fiber, and this scrutinee's fiber is {} — a component of it is read "
        "by its key, `({}: x) := p`",
        fiber->fmt(), product ? product->fields.front().name : "A");
  }
  const auto* name = written.as<Expr::Identifier>();
  return base::fail(
      "`match` reads a sum fiber, and elaboration reads none here — state the fiber at {}, so the "
      "arms are held to the roster it declares",
      name ? base::format("`{0}`, as `{0}: <the sum> = …`", name->name)
           : "the binding this scrutinee reads");
}

std::optional<std::vector<std::size_t>> Matches::check_arms(const Expr::Match& match,
                                                            const Elem& sum, Line line) {
  const value::SumDef& roster = *sum.sum_def();
  std::vector<std::size_t> positions;
  std::vector<bool> taken(roster.variants.size());
  for (const ast::MatchArm& arm : match.arms) {
    std::optional<value::SumDef::Variant> variant = roster.variant(arm.variant);
    if (!variant) {
      context_.diag(line, "`{}` is no variant of {}; its variants are {}", arm.variant, sum.fmt(),
                    roster.names());
    } else if (taken[variant->index]) {
      context_.diag(line, "a `match` states one arm per variant, and `{}` is named twice",
                    arm.variant);
    } else {
      taken[variant->index] = true;
      positions.push_back(variant->index);
    }
  }
  if (positions.size() < match.arms.size()) return std::nullopt;
  if (match.otherwise || positions.size() == taken.size()) return positions;

  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (!taken[i]) missing.push_back(roster.variants[i].name);
  }
  context_.diag(
      line,
      "a `match` states an arm for every variant, or an `else` for the rest; this `match` over {} "
      "states none for {}",
      sum.fmt(), base::join(missing, ", "));
  return std::nullopt;
}

NodeId Matches::lower_variant(const Expr::VariantCall& call, const Scope& scope, Line line) {
  if (const auto* type = call.head.as<ast::Head::Type>()) {
    Result<Elem> fiber = lowerer_.fibers.resolve_type(*type);
    if (!fiber) return context_.refuse(line, fiber.error());
    if (fiber->sum_def())
      return build_variant(*fiber, to_string(*type), call.arguments, scope, line);
    return context_.refuse(
        line,
        "a named argument in parens states a sum fiber's variant, and `{}` states components — a "
        "product's constructor takes them positionally, in the declared order",
        fiber->fmt());
  }

  const std::string& head = *call.head.as<ast::Head::Name>();
  std::string_view name = base::split(head, ".").back();
  if (const Elem* sum = context_.graph.sum(name))
    return build_variant(*sum, head, call.arguments, scope, line);
  if (const Generic* generic = context_.graph.generic(name);
      generic && generic->decl && generic->decl->sum && !generic->instances.empty())
    return build_variant(generic->instances.front().elem, head, call.arguments, scope, line, name);
  if (call.arguments.size() == 1 && could_configure(*call.arguments.front().value)) {
    const auto& [name, config] = call.arguments.front();
    ast::ExprPointer configured =
        ast::make_expr(Expr::Config{ast::make_expr(Expr::Identifier{name}), config, line});
    return lowerer_.lower(*ast::make_expr(Expr::Call{head, {configured}}), scope, line);
  }
  return context_.refuse(
      line,
      "`{0}`: a named argument in parens states a sum fiber's variant, and `{0}` names "
      "no sum fiber — declare one with `fiber {0} = (A: Real | B: Real)`, or write the "
      "arguments positionally",
      head);
}

NodeId Matches::build_variant(const Elem& sum, std::string_view head,
                              std::span<const ast::NamedExpr> arguments, const Scope& scope,
                              Line line, std::string_view generic) {
  const value::SumDef& roster = *sum.sum_def();
  if (arguments.size() != 1) {
    return context_.refuse(
        line,
        "`{}`: a sum's constructor names the one variant its value holds, and this call "
        "names {}; its variants are {}",
        head, arguments.size(), roster.names());
  }
  const auto& [name, written] = arguments.front();
  std::optional<value::SumDef::Variant> variant = roster.variant(name);
  if (!variant)
    return context_.refuse(line, "`{}`: `{}` is no variant of this fiber; its variants are {}",
                           head, name, roster.names());

  NodeId payload = lowerer_.lower(*written, scope, line);
  // A generic's instances differ in what their variants hold, so only the payload's kind tells.
  if (fit::ArgShape shape = lowerer_.holds.arg_shape(payload);
      generic.empty() && fit::Proto(fit::Proto::Fiber{variant->payload}).refuses(shape)) {
    context_.diag(line, "`{}`: variant `{}` holds {}; this payload is {}", head, name,
                  variant->payload.fmt(), arg_shape_desc(shape));
  }
  return context_.intern(Op::Variant{context_.graph.intern_roster(sum), variant->index, payload,
                                     std::string(generic)});
}

NodeId Matches::guarded_if(NodeId condition, NodeId then_branch, NodeId else_branch) {
  std::optional<NodeId> tested = lowerer_.queries.tested_for_none(condition);
  if (tested && lowerer_.queries.optional_of(*tested) &&
      Readers(context_.graph, *tested).reads(else_branch)) {
    else_branch = diff::substitute(context_.graph, else_branch,
                                   {{*tested, context_.intern(Op::Present{*tested})}});
  }
  return context_.intern(Op::Conditional{condition, then_branch, else_branch});
}

NodeId Matches::unless_none(NodeId tested, NodeId if_none, NodeId otherwise) {
  return guarded_if(context_.intern(Op::Binary{tested, context_.intern(Op::None{}), BinOp::Eq}),
                    if_none, otherwise);
}

}  // namespace sorvel::graph::lower
