#include "sorvel/graph/lower/controls.h"

#include <utility>

#include "base/contains.h"
#include "base/scope.h"
#include "base/text.h"
#include "sorvel/graph/lower/lowerer.h"
#include "sorvel/graph/view_table.h"

namespace sorvel::graph::lower {
namespace {

using ast::Expr;
using fit::ArgShape;

/// Whether a control hands its writes what it measured.
bool is_gesture(std::string_view name) {
  return name == "tap" || name == "hover" || name == "scrub" || name == "wheel";
}

/// Empty for a shape that decides nothing.
std::string_view fiber_words(ArgShape shape) {
  switch (shape.code) {
    case ArgShape::Int:
    case ArgShape::Real:
    case ArgShape::Bool: return "a scalar — a number or a truth";
    case ArgShape::Compound: return "a compound fiber — a vector, a product, a camera or a color";
    case ArgShape::Str:
    case ArgShape::None:
    case ArgShape::List:
    case ArgShape::Unread: return "";
  }
  std::unreachable();
}

/// The key that the arguments of `key(…)` name.
Result<std::string> key_name(std::span<const ast::ExprPointer> arguments) {
  if (arguments.size() != 1) {
    return base::fail(
        "`key` must take exactly one argument, its key — write `key(\"left\") {{ p <- e, … }}`");
  }
  const auto* literal = arguments.front()->as<Expr::String>();
  if (!literal) {
    return base::fail(
        "`key`: the key must be a Str literal, checked where it is written — a computed name could "
        "not be checked against the host's other claims");
  }
  if (literal->text == "tab") {
    return base::fail(
        "`key`: \"tab\" is reserved — focus owns it, walking the focusable views (spec §11)");
  }
  const builtins::Param& name = builtins::view_sig("key")->params.front();
  if (!base::contains(name.choices, literal->text)) {
    return base::fail("`key`: the key must be one of {}; \"{}\" is none of them", name.proto_text(),
                      literal->text);
  }
  return literal->text;
}

}  // namespace

NodeId Controls::lower_tap(const Expr::Tap& tap, const Scope& scope, Line line) {
  std::vector<scope::ConfigLink> configs = scope::links_on(line, tap.configs);
  return lower_gesture({"tap", configs, tap.locals, tap.writes, line}, nullptr, scope);
}

NodeId Controls::lower_writes(const Expr::Writes& brace, const Scope& scope, Line line) {
  const scope::Zone zone = scope::peel(*brace.head);
  const bool only_configured = !zone.payload && zone.controls.empty();
  const auto* bare = only_configured ? zone.core->as<Expr::Identifier>() : nullptr;
  const auto* call = only_configured ? zone.core->as<Expr::Call>() : nullptr;

  Control control = {
      .configs = zone.configs, .locals = brace.locals, .writes = brace.writes, .line = line};
  if (bare) control.name = bare->name;
  if (call) control.name = call->function;

  if (is_gesture(control.name) && !scope.holds(control.name)) {
    if (bare) return lower_gesture(control, nullptr, scope);
    auto binder =
        call->arguments.size() == 1 ? ast::expr_pattern(*call->arguments.front()) : std::nullopt;
    if (binder) return lower_gesture(control, &*binder, scope);
  }
  if (!call) {
    return context_.refuse(
        line,
        "a write brace must follow a control head — write `tap { … }` to fire on a tap, "
        "or `key(\"…\") { … }` to fire on its key");
  }
  if (control.name == "key") return lower_key(control, call->arguments, scope);
  return context_.refuse(line,
                         "`{}`: a write brace must follow a control head — write `tap {{ … }}` or "
                         "`key(\"…\") {{ … }}`",
                         control.name);
}

bool Controls::is_empty_brace(const WrittenCall& call) const {
  const ast::Body* brace = call.payload;
  if (!brace || !brace->locals.empty() || !brace->items.empty()) return false;
  if (call.name == "key") return true;
  return is_gesture(call.name) &&
         (call.arguments.empty() ||
          (call.arguments.size() == 1 && ast::expr_pattern(*call.arguments.front())));
}

NodeId Controls::lower_empty_brace(const WrittenCall& call) {
  Control control = {.name = call.name, .configs = call.configs, .line = call.line};
  if (call.name == "key") return lower_key(control, call.arguments, call.scope);
  return context_.refuse(call.line, "`{}` must write at least one port", call.name);
}

NodeId Controls::lower_gesture(const Control& control, const ast::Pattern* binder,
                               const Scope& scope) {
  std::optional<std::vector<NamedNode>> config = control_config(control, scope);
  if (!config) return context_.refused();

  Scope measured = scope.inner();
  if (binder) {
    // The gesture is `none` once the pointer has left, and so is every part of it.
    NodeId gesture = context_.intern(Op::Slot{SlotRole::Gesture, gesture_slot});
    lowerer_.patterns.bind_pattern(*binder, gesture, Absence::Flows, measured, control.line);
  }
  std::optional<Nodes> pairs = write_pairs(control, measured);
  if (!pairs) return context_.refused();
  return context_.intern(
      Op::View{std::string(control.name), *std::move(pairs), *std::move(config), {}});
}

NodeId Controls::lower_key(const Control& control, Exprs arguments, const Scope& scope) {
  Result<std::string> key = key_name(arguments);
  if (!key) return context_.refuse(control.line, key.error());
  std::optional<Nodes> pairs = write_pairs(control, scope);
  if (!pairs) return context_.refused();
  std::optional<std::vector<NamedNode>> config = control_config(control, scope);
  if (!config) return context_.refused();

  config->insert(config->begin(), {"name", context_.intern(Op::Str{*key})});
  return context_.intern(Op::View{"key", *std::move(pairs), *std::move(config), {}});
}

std::optional<std::vector<NamedNode>> Controls::control_config(const Control& control,
                                                               const Scope& scope) {
  auto config = lowerer_.configurations.lower_config(*builtins::view_sig(control.name),
                                                     control.configs, scope, scope, control.line);
  if (config)
    std::erase_if(*config, [&](const NamedNode& entry) {
      return context_.graph.is<Op::LeftOut>(entry.node);
    });
  return config;
}

std::optional<Nodes> Controls::write_pairs(const Control& control, const Scope& scope) {
  Scope body = lowerer_.locals.frame(control.locals, scope, control.line);
  Nodes pairs;
  std::unordered_set<NodeId> written;
  for (const ast::NamedExpr& write : control.writes) {
    Line line = scope::line_of(*write.value, control.line);
    std::optional<NodeId> local = scope.find(write.name);
    NodeId target = local ? *local : lowerer_.resolver.resolve_symbol(write.name, line);
    // A name that states a type for a port holds what it reads, and still writes the port.
    while (const auto* held = context_.graph.as<Op::Hold>(target)) target = held->operand;

    const auto* port = context_.graph.as<Op::Port>(target);
    const auto* state = context_.graph.as<Op::State>(target);
    if (!port && !state) {
      if (!context_.graph.is<Op::Refused>(target))
        refuse_target(control.name, write.name, target, line);
      return std::nullopt;
    }
    if (!written.insert(target).second) {
      context_.diag(line, "a batch must write a port at most once; `{}` appears twice (A3)",
                    port ? port->name : base::format("#state:{}", state->serial));
    }
    check_write_shape(control.name, write, target, line);
    pairs.push_back(target);
    pairs.push_back(lowerer_.lower(*write.value, body, line));
  }
  return pairs;
}

void Controls::refuse_target(std::string_view control, std::string_view name, NodeId target,
                             Line line) {
  if (!refused_targets_.insert(target).second) return;
  std::optional<CallerArgument> given = lowerer_.expander.caller_argument(target);
  if (!given) {
    return context_.diag(
        line,
        "`{}`: `{}` is not a port — a write must target a name declared with `port` or `state` "
        "(A1)",
        control, name);
  }
  base::ScopedValue author(context_.doc, given->doc);
  context_.diag(given->line,
                "`{0}`: {1} is not a port — `{0}` writes this argument with its `{2}` control, so "
                "pass a name declared with `port` or `state` (A1)",
                given->function,
                given->written ? base::format("`{}`", *given->written) : "an argument", control);
}

void Controls::check_write_shape(std::string_view control, const ast::NamedExpr& write,
                                 NodeId target, Line line) {
  std::string_view given = fiber_words(lowerer_.holds.written_shape(*write.value));
  std::string_view declared = fiber_words(lowerer_.holds.arg_shape(target));
  if (given.empty() || declared.empty() || given == declared) return;
  context_.diag(
      line,
      "`{0}`: a control write must give a value of the port's own fiber (A1); the write to `{1}` "
      "gives {2}, and `{1}` is declared {3}",
      control, write.name, given, declared);
}

}  // namespace sorvel::graph::lower
