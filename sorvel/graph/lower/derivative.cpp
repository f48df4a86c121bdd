#include "sorvel/graph/lower/derivative.h"

#include <algorithm>

#include "sorvel/graph/diff.h"
#include "sorvel/graph/function_table.h"
#include "sorvel/graph/lower/lowerer.h"
#include "sorvel/graph/scope/overloads.h"
#include "sorvel/graph/substitute.h"
#include "sorvel/graph/view_table.h"

namespace sorvel::graph::lower {
namespace {

/// How often the call differentiates by each of its arguments.
Result<std::vector<std::size_t>> marked_orders(const ast::Expr::PrimedCall& call) {
  std::vector<std::size_t> orders;
  for (const ast::MarkedArgument& argument : call.arguments) orders.push_back(argument.marks);
  if (call.order == 0) return orders;

  if (std::any_of(orders.begin(), orders.end(), [](std::size_t marks) { return marks > 0; })) {
    return base::fail(
        "`{0}'`: the prime is sugar for the colon form — write the derivative one way, `{0}(:a)` "
        "(R:diff-roster)",
        call.function);
  }
  if (orders.size() != 1) {
    return base::fail(
        "`{0}'`: the prime applies to a univariate head — a wider head marks its slot with the "
        "colon form, `{0}(:a, b)` for ∂₁ (R:diff-roster)",
        call.function);
  }
  return std::vector{call.order};
}

}  // namespace

NodeId Derivatives::lower_deriv(const ast::Expr::PrimedCall& primed, const Scope& scope,
                                Line line) {
  if (scope.holds(primed.function)) return lowerer_.calls.refuse_local_call(primed.function, line);
  Result<std::vector<std::size_t>> orders = marked_orders(primed);
  if (!orders) return context_.refuse(line, orders.error());

  std::vector<ast::ExprPointer> arguments;
  for (const ast::MarkedArgument& argument : primed.arguments) arguments.push_back(argument.value);
  WrittenCall call = {
      .name = primed.function, .arguments = arguments, .scope = scope, .line = line};

  Result<std::optional<Callee>> found = lowerer_.calls.find_callee(call.name, line);
  if (!found) return context_.refuse(line, found.error());
  if (!*found) return builtin_deriv(call, *orders);

  const Callee& callee = **found;
  if (callee.items.empty() || !callee.items.front()->kind.is<ast::ItemKind::Function>()) {
    return lowerer_.calls.refuse_uncallable(callee);
  }
  call.name = callee.name;
  Result<const ast::Item*> function = scope::select_overload(callee.items, arguments.size(), false);
  if (!function) return context_.refuse(line, function.error());
  if (std::size_t arity = scope::params_of(**function).size(); primed.order > 0 && arity != 1) {
    return context_.refuse(
        line,
        "`{0}'`: the prime reads a univariate head, and `{0}` takes {1} — state the slot "
        "with the colon form, `{0}(:a, b)` for ∂₁ (R:diff-roster)",
        call.name, arity);
  }
  return expand_deriv({callee.doc, *function}, call, *orders);
}

NodeId Derivatives::expand_deriv(Function function, const WrittenCall& call,
                                 std::span<const std::size_t> orders) {
  std::optional<Arguments> arguments = lowerer_.expander.lower_arguments(function, call);
  if (!arguments) return context_.refused();

  std::vector<Mark> marks;
  for (std::size_t i = 0; i < orders.size(); ++i) {
    if (orders[i] == 0) continue;
    marks.push_back(fresh_mark((*arguments)[i]->node, orders[i]));
    (*arguments)[i] = Argument{.node = marks.back().leaf, .held = false};
  }
  return deriv_walk(lowerer_.expander.apply(function, *arguments, call), marks, call);
}

NodeId Derivatives::builtin_deriv(const WrittenCall& call, std::span<const std::size_t> orders) {
  // These two stand in the table of views only for their parameters' protocols.
  bool has_rule = call.name == "complex" || call.name == "reshape";
  if (!has_rule && builtins::view_sig(call.name)) {
    return context_.refuse(call.line, "`{}` is a view constructor and has no derivative — {}",
                           call.name, diff::roster);
  }
  const kernel::table::FnSig* signature = kernel::table::fn_sig(call.name);
  if (!signature) return lowerer_.calls.refuse_unknown_function(call.name, call.line);
  if (Result<> fits = scope::check_builtin(*signature, call.arguments); !fits)
    return context_.refuse(call.line, fits.error());

  Nodes args = lowerer_.lower_each(call.arguments, call.scope, call.line);
  std::vector<Mark> marks;
  for (std::size_t i = 0; i < orders.size(); ++i) {
    if (orders[i] == 0) continue;
    marks.push_back(fresh_mark(args[i], orders[i]));
    args[i] = marks.back().leaf;
  }
  return deriv_walk(context_.intern(Op::Call{signature->id, std::move(args)}), marks, call);
}

Mark Derivatives::fresh_mark(NodeId argument, std::size_t order) {
  return {context_.intern(Op::Mark{mark_serial_++}), argument, order};
}

NodeId Derivatives::deriv_walk(NodeId value, std::span<const Mark> marks, const WrittenCall& call) {
  if (context_.graph.is<Op::Refused>(value)) return value;
  diff::Substitution arguments;
  for (const Mark& mark : marks) {
    for (std::size_t taken = 0; taken < mark.order; ++taken) {
      Result<NodeId> derivative = diff::differentiate(context_.graph, value, mark.leaf);
      if (!derivative) return context_.refuse(call.line, "`{}`: {}", call.name, derivative.error());
      value = *derivative;
    }
    arguments.emplace(mark.leaf, mark.argument);
  }
  return diff::substitute(context_.graph, value, arguments);
}

}  // namespace sorvel::graph::lower
