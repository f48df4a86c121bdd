#include "sorvel/graph/lower/locals.h"

#include "sorvel/graph/cone.h"
#include "sorvel/graph/dependency_order.h"
#include "sorvel/graph/lower/lowerer.h"
#include "sorvel/graph/scope/free_names.h"
#include "sorvel/graph/wording.h"

namespace sorvel::graph::lower {
namespace {

using Locals = std::span<const ast::Local>;

std::vector<std::string_view> names_of(const ast::Local& local) {
  std::vector<std::string_view> names;
  local.pattern.collect_names(names);
  return names;
}

/// For each local, the other locals that its value reads, in reading order.
std::vector<std::vector<std::size_t>> dependencies(Locals locals) {
  std::unordered_map<std::string_view, std::size_t> first_binder;
  for (std::size_t i = 0; i < locals.size(); ++i) {
    for (std::string_view name : names_of(locals[i])) first_binder.emplace(name, i);
  }
  std::vector<std::vector<std::size_t>> reads(locals.size());
  for (std::size_t i = 0; i < locals.size(); ++i) {
    for (std::string_view name : scope::free_names(*locals[i].value)) {
      auto binder = first_binder.find(name);
      if (binder != first_binder.end() && binder->second != i) reads[i].push_back(binder->second);
    }
  }
  return reads;
}

}  // namespace

Scope BodyLocals::frame(Locals locals, const Scope& scope, Line line) {
  Scope body = scope.inner();
  check_local_names(locals, scope, line);
  auto on_cycle = [&](std::size_t, std::size_t entered) {
    context_.diag(line, "local `{}` depends on itself", to_string(locals[entered].pattern));
  };
  for (std::size_t i : dependency_order(dependencies(locals), on_cycle)) {
    lower_local(locals[i], body, scope::line_of(*locals[i].value, line));
  }
  return body;
}

void BodyLocals::check_local_names(Locals locals, const Scope& scope, Line line) {
  std::unordered_map<std::string_view, Line> first_lines;
  for (const ast::Local& local : locals) {
    const Line own_line = scope::line_of(*local.value, line);
    for (std::string_view name : names_of(local)) {
      if (const ast::Item* item = context_.current().def(name); item || scope.holds(name)) {
        context_.diag(
            own_line,
            "a local must name something no visible name already names; this local names `{}`, "
            "which {} — give the local a different name",
            name,
            item ? base::format("this document binds on line {}", item->line)
                 : "a header above it binds");
      }
      if (Line first = first_lines.emplace(name, own_line).first->second; first != own_line) {
        context_.diag(
            own_line,
            "a body's locals must each name something different; `{}` is declared here and on "
            "line {} — give one of them a different name",
            name, first);
      }
    }
  }
}

void BodyLocals::lower_local(const ast::Local& local, Scope& scope, Line line) {
  // `(at: p) := g?` takes apart a value that may be `none`.
  const auto* marked =
      local.pattern.is<ast::Pattern::Name>() ? nullptr : local.value->as<ast::Expr::Absent>();
  const ast::Expr& value = marked ? *marked->value : *local.value;
  NodeId node = lowerer_.lower(value, scope, line);
  node = lowerer_.holds.hold_binding(to_string(local.pattern), local.fiber, value, node, line);
  if (local.state) {
    check_state_initial(local, node, scope, line);
    node = context_.intern(Op::State{state_serial_++, context_.depth, node});
  }
  lowerer_.patterns.bind_stated(local.pattern, local.fiber, node,
                                marked ? Absence::Flows : Absence::Excluded, scope, line);
}

void BodyLocals::check_state_initial(const ast::Local& local, NodeId initial, const Scope& scope,
                                     Line line) {
  auto report = [&](std::string_view read, std::string_view followed) {
    context_.diag(
        line,
        "a `state` initial states the value the run starts from, so it names nothing in scope and "
        "reads no port; the `state` local `{0}` reads {1} — write the value itself, or write `{0} "
        ":= …` as a plain local, which follows {2} as it moves",
        to_string(local.pattern), read, followed);
  };
  for (std::string_view name : scope::free_names(*local.value)) {
    if (lowerer_.resolver.binds_value(name, scope))
      return report(in_backticks(name), in_backticks(name));
  }
  // The functions that it calls may still read something that moves.
  std::optional<Rewritten> found = rewritten_in_cone(context_.graph, initial, nullptr, {});
  if (!found) return;
  if (!found->port) return report("a `state` local", "the local");
  report("the port " + in_backticks(*found->port), in_backticks(*found->port));
}

}  // namespace sorvel::graph::lower
