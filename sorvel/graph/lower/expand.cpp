#include "sorvel/graph/lower/expand.h"

#include "base/contains.h"
#include "base/scope.h"
#include "sorvel/graph/lower/lowerer.h"
#include "sorvel/graph/scope/overloads.h"

namespace sorvel::graph::lower {

NodeId Expander::expand(Function function, const WrittenCall& call) {
  std::optional<Arguments> arguments = lower_arguments(function, call);
  if (!arguments) return context_.refused();
  std::optional<OuterCall> outer = outer_;
  std::optional<Served> called = context_.called;
  if (!expanding()) {
    outer = OuterCall{context_.doc, &call, &*arguments};
    called = served_call(call);
  }
  base::ScopedValue from(outer_, outer);
  base::ScopedValue serving(context_.called, std::move(called));
  return apply(function, *arguments, call);
}

std::optional<Served> Expander::served_call(const WrittenCall& call) const {
  if (context_.in_library()) return std::nullopt;
  const scope::DocCtx& doc = context_.current();
  std::string line = doc.source.used_at ? base::format("{} line {}", doc.label, call.line)
                                        : base::format("line {}", call.line);
  const std::optional<Quote>& around = context_.quoting;
  bool quoted = around && around->doc == context_.doc && around->line == call.line;
  return Served{context_.doc, call.line,
                quoted ? base::format("in the call `{}` on {}", around->text, line)
                       : base::format("in the call of `{}` on {}", call.name, line)};
}

std::optional<CallerArgument> Expander::caller_argument(NodeId node) const {
  if (!outer_ || !expanding()) return std::nullopt;
  while (const auto* hold = context_.graph.as<Op::Hold>(node)) node = hold->operand;
  const WrittenCall& call = *outer_->call;
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    const std::optional<Argument>& given = (*outer_->arguments)[i];
    if (!given || given->node != node) continue;
    base::ScopedValue author(context_.doc, outer_->doc);
    return CallerArgument{outer_->doc, call.line, call.name, context_.written(*call.arguments[i])};
  }
  return std::nullopt;
}

std::optional<Arguments> Expander::lower_arguments(Function function, const WrittenCall& call) {
  const std::string& name = function.item->name;
  const std::vector<ast::ParamAst>& params = function.signature().params;
  if (recurses(function, *function.item->value, call.line)) return std::nullopt;

  Arguments arguments;
  for (NodeId node : lowerer_.lower_each(call.arguments, call.scope, call.line))
    arguments.push_back(Argument{node});
  if (arguments.size() > params.size()) {
    context_.diag(call.line, scope::wrong_argument_count(name, std::to_string(params.size()),
                                                         arguments.size()));
    return std::nullopt;
  }
  arguments.resize(params.size());
  if (!call.payload) return arguments;

  if (!scope::takes_payload(params)) {
    context_.diag(
        call.line,
        "`{}`: a payload must fill a trailing List parameter, and this function declares none — "
        "give its last parameter a List default",
        name);
    return std::nullopt;
  }
  if (arguments.back()) {
    context_.diag(call.line, "`{}`: `{}` is given twice — the payload fills it", name,
                  params.back().text);
    return std::nullopt;
  }
  Scope inside = lowerer_.locals.frame(call.payload->locals, call.scope, call.line);
  arguments.back() = Argument{
      context_.intern(Op::List{lowerer_.lower_each(call.payload->items, inside, call.line)})};
  return arguments;
}

NodeId Expander::apply(Function function, const Arguments& arguments, const WrittenCall& call) {
  Scope body;
  if (!bind_parameters(function, arguments, body, call.line)) return context_.refused();
  if (!bind_config(function, call, body)) return context_.refused();
  return lower_part(function, *function.item->value, body);
}

bool Expander::bind_parameters(Function function, const Arguments& arguments, Scope& body,
                               Line line) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const ast::ParamAst& param = function.signature().params[i];
    std::optional<Argument> argument = arguments[i];
    if (!argument) {
      if (!param.default_) {
        context_.diag(line, "`{}`: `{}` is required", function.item->name, param.text);
        return false;
      }
      if (recurses(function, *param.default_, line)) return false;
      argument = Argument{lower_part(function, *param.default_, body)};
    }
    NodeId node = argument->held ? lowerer_.holds.hold_param(function, param, argument->node, line)
                                 : argument->node;

    // A pattern that does not suit its type is the definition's fault, and not the caller's.
    base::ScopedValue author(context_.doc, function.doc);
    lowerer_.patterns.bind_stated(param.pattern, param.fiber, node, Absence::Excluded, body,
                                  function.item->line);
  }
  return true;
}

bool Expander::bind_config(Function function, const WrittenCall& call, Scope& body) {
  const std::vector<ast::NamedExpr>& declared = function.signature().config;
  std::vector<std::string_view> keys;
  for (const ast::NamedExpr& key : declared) keys.push_back(key.name);
  auto decl_fill = [&](std::size_t key) {
    const ast::Expr& fill = *declared[key].value;
    return recurses(function, fill, call.line) ? context_.refused()
                                               : lower_part(function, fill, body);
  };

  std::optional<GivenKeys> slots = lowerer_.configurations.decl_slots(
      function.item->name, keys, decl_fill, call.configs, call.scope, call.line);
  if (!slots) return false;
  for (std::size_t key = 0; key < keys.size(); ++key) {
    const std::optional<Given>& given = (*slots)[key];
    body.bind(keys[key], given ? given->node : decl_fill(key));
  }
  return true;
}

bool Expander::recurses(Function function, const ast::Expr& part, Line line) {
  Expansion needed = {function.doc, &part};
  if (!base::contains(expanding_, needed)) return false;
  context_.diag(
      line,
      "recursion in `{}` — expressions cannot recurse (A9): iteration in time is an agent "
      "(`every`), iteration over structure is array arithmetic",
      function.item->name);
  return true;
}

NodeId Expander::lower_part(Function function, const ast::Expr& part, const Scope& body) {
  expanding_.push_back({function.doc, &part});
  base::ScopeExit finished([&] { expanding_.pop_back(); });
  return lowerer_.lower_in(function.doc, part, body, function.item->line);
}

}  // namespace sorvel::graph::lower
