#include "sorvel/graph/lower/call.h"

#include <algorithm>

#include "sorvel/graph/function_table.h"
#include "sorvel/graph/lower/lowerer.h"
#include "sorvel/graph/scope/overloads.h"
#include "sorvel/graph/view_table.h"
#include "sorvel/graph/wording.h"

namespace sorvel::graph::lower {

using ast::Expr;
using ast::ItemKind;

NodeId Calls::lower_zone(const Expr& expr, const Scope& scope, Line line) {
  const scope::Zone zone = scope::peel(expr);
  line = zone.line.value_or(line);
  WrittenCall call = {
      .configs = zone.configs, .payload = zone.payload, .scope = scope, .line = line};
  auto with_controls = [&](NodeId host, const Scope& seen) {
    return zone.controls.empty() ? host
                                 : lowerer_.attachments.attach(host, zone.controls, seen, line);
  };

  const auto* bare = zone.core->as<Expr::Identifier>();
  if (const auto* applied = zone.core->as<Expr::Call>()) {
    call.name = applied->function;
    call.arguments = applied->arguments;
  } else if (call.is_positional()) {
    return with_controls(lowerer_.lower(*zone.core, scope, line), scope);
  } else if (bare && !scope.holds(bare->name)) {
    call.name = bare->name;
  } else if (const auto* primed = zone.core->as<Expr::PrimedCall>()) {
    return context_.refuse(
        line,
        "`{}`: a derivative is a value — it takes no configuration and no payload (R:diff-roster)",
        primed->function);
  } else {
    return context_.refuse(
        line,
        "a configuration zone or a payload follows a call head — the expression before "
        "them names what is being built");
  }

  // The controls of a builtin view read the locals of its payload. Those are lowered once for both,
  // since each lowering of a `state` local makes another one.
  if (zone.payload && !zone.controls.empty() && builtins::view_sig(call.name)) {
    Scope shared = lowerer_.locals.frame(zone.payload->locals, scope, line);
    call.zone = &shared;
    return with_controls(lower_call(call), shared);
  }
  return with_controls(lower_call(call), scope);
}

NodeId Calls::lower_call(const WrittenCall& call) {
  if (call.scope.holds(call.name)) return refuse_local_call(call.name, call.line);
  if (const workspace::Hole* hole = lowerer_.holes.find_hole(call.name))
    return lowerer_.holes.call_hole(*hole, call);

  Result<std::optional<Callee>> callee = find_callee(call.name, call.line);
  if (!callee) return context_.refuse(call.line, callee.error());
  if (*callee) return call_definition(**callee, call);

  if (call.name == "load" && call.is_positional())
    return lowerer_.holds.lower_load(call.arguments, call.line);
  if (lowerer_.controls.is_empty_brace(call)) return lowerer_.controls.lower_empty_brace(call);
  if (const auto* row = builtins::view_sig_at(call.name, call.arguments.size(), call.payload)) {
    return lowerer_.view_calls.lower_sig(*row, call);
  }
  return call_builtin(call);
}

Result<std::optional<Callee>> Calls::find_callee(std::string_view name, Line line) const {
  Target target = TRY(lowerer_.resolver.walk(context_.doc, name));
  if (scope::Definitions items = context_.docs[target.doc].defs(target.name); !items.empty()) {
    return Callee{target.doc, target.name, items, line};
  }
  if (name.contains('.')) return base::Failure(lowerer_.resolver.undefined_in(target));
  if (std::optional<DocumentIndex> source = lowerer_.resolver.imported_at(context_.doc, name)) {
    return Callee{*source, name, context_.docs[*source].defs(name), line};
  }
  return std::nullopt;
}

NodeId Calls::call_definition(const Callee& callee, WrittenCall call) {
  if (callee.items.empty() || scope::is_value(*callee.items.front()))
    return refuse_uncallable(callee);
  call.name = callee.name;
  if (const auto* fiber = callee.items.front()->kind.as<ItemKind::Fiber>())
    return construct(*fiber, call);

  Result<const ast::Item*> function =
      scope::select_overload(callee.items, call.arguments.size(), call.payload);
  return function ? lowerer_.expander.expand({callee.doc, *function}, call)
                  : context_.refuse(call.line, function.error());
}

NodeId Calls::call_builtin(const WrittenCall& call) {
  const kernel::table::FnSig* signature = kernel::table::fn_sig(call.name);
  if (!signature) {
    std::optional<std::string> redirect = lowerer_.resolver.ns_redirect(call.name);
    return redirect ? context_.refuse(call.line, *redirect)
                    : refuse_unknown_function(call.name, call.line);
  }
  if (!call.is_positional()) {
    return context_.refuse(
        call.line,
        "`{}`: a builtin's arguments are positional — it has no keyword parameters and "
        "takes no payload (§9)",
        call.name);
  }
  if (Result<> fits = scope::check_builtin(*signature, call.arguments); !fits)
    return context_.refuse(call.line, fits.error());
  Nodes args = lowerer_.lower_each(call.arguments, call.scope, call.line);
  return context_.intern(Op::Call{signature->id, std::move(args)});
}

NodeId Calls::construct(const ItemKind::Fiber& fiber, const WrittenCall& call) {
  if (fiber.sum) {
    return context_.refuse(
        call.line,
        "`{0}`: a sum's constructor names the variant its value holds — write `{0}({1}: "
        "…)`; its variants are {2}",
        call.name, fiber.shape.front().name,
        base::join(fiber.shape, ", ",
                   [](const ast::TypeMember& variant) { return in_backticks(variant.name); }));
  }
  if (!call.is_positional()) {
    return context_.refuse(
        call.line,
        "`{}`: a constructor's arguments are positional — it has no keyword parameters "
        "and takes no payload",
        call.name);
  }
  if (!fiber.module && call.arguments.size() != fiber.shape.size()) {
    return context_.refuse(
        call.line, "`{0}` takes {1}, `{0}({2})`; this call gives {3}", call.name,
        counted(fiber.shape.size(), "component"),
        base::join(fiber.shape, ", ",
                   [](const ast::TypeMember& component) { return component.name; }),
        call.arguments.size());
  }
  if (!context_.graph.declares(call.name))
    return context_.refused();  // Its declaration has been refused.

  Nodes args = lowerer_.lower_each(call.arguments, call.scope, call.line);
  if (const value::Elem* product = context_.graph.fiber(call.name)) {
    const std::vector<value::Field>& fields = product->product_def()->fields;
    for (std::size_t i = 0; i < std::min(fields.size(), args.size()); ++i) {
      fit::ArgShape shape = lowerer_.holds.arg_shape(args[i]);
      if (!fit::Proto(fit::Proto::Fiber{fields[i].fiber}).refuses(shape)) continue;
      context_.diag(call.line, "`{}`: component `{}` must be {}; this argument is {}", call.name,
                    fields[i].name, fields[i].fiber.fmt(), fit::arg_shape_desc(shape));
    }
  }
  return context_.intern(Op::Call{Called::Constructor{std::string(call.name)}, std::move(args)});
}

NodeId Calls::refuse_local_call(std::string_view name, Line line) {
  return context_.refuse(
      line, "`{}` is a parameter, not a function — functions are not values (A9)", name);
}

NodeId Calls::refuse_uncallable(const Callee& callee) {
  if (callee.doc == context_.doc && !callee.items.empty()) {
    return context_.refuse(callee.blame,
                           "`{0}` is not a function and cannot be called — line {1} binds `{0}` "
                           "to a value; read it as `{0}`, or declare a function, `{0}(x) = …`",
                           callee.name, callee.items.front()->line);
  }
  return context_.refuse(callee.blame,
                         "`{0}` is not a function and cannot be called — read it as a value, "
                         "`{0}`, or call a function",
                         callee.name);
}

NodeId Calls::refuse_unknown_function(std::string_view name, Line line) {
  if (std::optional<std::string> why = lowerer_.resolver.module_free(name))
    return context_.refuse(line, *why);
  if (std::optional<std::string> why = lowerer_.resolver.ns_redirect(name))
    return context_.refuse(line, *why);
  if (std::optional<std::string> why = lowerer_.resolver.unparsed(name))
    return context_.refuse(line, *why);
  return context_.refuse(line, "unknown function `{}`", name);
}

}  // namespace sorvel::graph::lower
