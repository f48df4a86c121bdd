#include "sorvel/graph/lower/holes.h"

#include <algorithm>

#include "base/scope.h"
#include "sorvel/graph/lower/lowerer.h"
#include "sorvel/graph/scope/overloads.h"
#include "sorvel/graph/wording.h"

namespace sorvel::graph::lower {
namespace {

using workspace::Hole;

bool is_function(scope::Definitions items) {
  return !items.empty() && items.front()->kind.is<ast::ItemKind::Function>();
}

/// Why `items`, which the argument `name` reads, do not fill a hole of the parameters `declared`.
Result<> check_filling(std::span<const ast::HoleParam> declared, std::string_view name,
                       std::optional<scope::Definitions> items) {
  std::string arity = counted(declared.size(), "parameter");
  if (!items) {
    return base::fail(
        "names `{}`, which this document neither binds nor imports — name a function of {}, or "
        "import one",
        name, arity);
  }
  if (!is_function(*items)) {
    return base::fail(
        "names `{}`, which is a binding rather than a function — name a function of {}", name,
        arity);
  }
  const ast::Item* function = scope::function_of_arity(*items, declared.size());
  if (!function) {
    return base::fail(
        "names `{}`, which states no definition of {} — fill the hole with a function of the shape "
        "the head declares",
        name, arity);
  }
  for (std::size_t i = 0; i < declared.size(); ++i) {
    const ast::ParamAst& param = scope::params_of(*function)[i];
    if (!param.fiber || *param.fiber == declared[i].fiber) continue;
    return base::fail(
        "declares `{}: {}` where the filling function states `{}: {}` — state one fiber for the "
        "slot",
        declared[i].name, to_string(declared[i].fiber), param.text, to_string(*param.fiber));
  }
  return {};
}

}  // namespace

const Hole* Holes::find_hole(std::string_view name) const {
  const auto& holes = context_.current().source.holes;
  auto found = holes.find(name);
  return found == holes.end() ? nullptr : &found->second;
}

Holder Holes::hole_holder(std::string_view name, const Hole& hole) const {
  return {base::format("`{}` of {}", name, context_.current().label),
          base::format("line {}", hole.decl_line)};
}

std::optional<Target> Holes::fill_target(DocumentIndex instance, const Hole& hole) const {
  const auto* argument = hole.arg->as<ast::Expr::Identifier>();
  if (!argument) return std::nullopt;

  // Only here may a name be qualified by a namespace, as in `std::sq`.
  std::string_view name = argument->name;
  std::size_t dot = name.find('.');
  for (const workspace::Namespace& space : context_.workspace.namespaces) {
    if (dot == std::string_view::npos || name.substr(0, dot) != space.name) continue;
    std::optional<DocumentIndex> member =
        lowerer_.resolver.first_defining(space.docs, name.substr(dot + 1));
    if (!member) return std::nullopt;
    return Target{*member, name.substr(dot + 1)};
  }
  return lowerer_.resolver.find_definition(hole.scope.value_or(instance), name);
}

void Holes::check_holes(DocumentIndex doc) {
  std::vector<const std::pair<const std::string, Hole>*> holes;
  for (const auto& named : context_.docs[doc].source.holes) holes.push_back(&named);
  std::stable_sort(holes.begin(), holes.end(),
                   [](auto* a, auto* b) { return a->second.decl_line < b->second.decl_line; });
  for (const auto* named : holes) check_hole(doc, named->first, named->second);
}

void Holes::check_hole(DocumentIndex instance, std::string_view name, const Hole& hole) {
  const auto* argument = hole.arg->as<ast::Expr::Identifier>();
  if (!argument) return;
  std::optional<scope::Definitions> items;
  if (std::optional<Target> target = fill_target(instance, hole))
    items = context_.docs[target->doc].defs(target->name);

  base::ScopedValue author(context_.doc, hole.scope.value_or(instance));
  if (!hole.params) {
    if (!items || !is_function(*items)) return;
    context_.diag(
        hole.arg_line,
        "{0}: a hole a value fills takes an expression; `{1}`, declared at line {2}, is given "
        "`{3}`, which is a function, and functions are not values (A9) — apply it to arguments, "
        "or declare `{1}` a function-shaped hole, `{1}(…): {4}`",
        hole.spelled, name, hole.decl_line, argument->name, to_string(hole.ty));
  } else if (Result<> filled = check_filling(*hole.params, argument->name, items); !filled) {
    context_.diag(
        hole.arg_line,
        "{}: a hole a function fills takes the name of a function of the shape it declares; `{}` "
        "of module `{}`, declared at line {}, {}",
        hole.spelled, name, *context_.docs[instance].source.module, hole.decl_line, filled.error());
  }
}

NodeId Holes::lower_hole(std::string_view name, const Hole& hole) {
  if (hole.params) {
    return context_.refuse(
        hole.decl_line,
        "`{}` is a hole a function fills — functions are not values (A9); apply it to arguments",
        name);
  }
  NodeId argument =
      lowerer_.lower_in(hole.scope.value_or(context_.doc), *hole.arg, Scope(), hole.arg_line);
  return lowerer_.holds.hold_node(hole.ty, hole_holder(name, hole), argument, hole.arg_line);
}

NodeId Holes::call_hole(const Hole& hole, const WrittenCall& call) {
  if (!hole.params) {
    return context_.refuse(
        call.line,
        "`{0}` is a hole a value fills and cannot be called; it is declared `{0}: {1}` at line {2} "
        "— read it as a value, or declare it a function-shaped hole, `{0}(…): {1}`",
        call.name, to_string(hole.ty), hole.decl_line);
  }
  if (call.arguments.size() != hole.params->size()) {
    return context_.refuse(
        call.line,
        "`{0}`: a hole is applied to the parameters it declares; `{0}`, declared at line "
        "{1}, takes {2}, and this call states {3} — write the call the head declares",
        call.name, hole.decl_line, counted(hole.params->size(), "argument"), call.arguments.size());
  }
  std::optional<Target> target = fill_target(context_.doc, hole);
  const ast::Item* function =
      target ? scope::function_of_arity(context_.docs[target->doc].defs(target->name),
                                        call.arguments.size())
             : nullptr;
  if (!function) return context_.refused();  // `check_holes` has said why.

  NodeId result = lowerer_.expander.expand({target->doc, function}, call);
  return lowerer_.holds.hold_node(hole.ty, hole_holder(call.name, hole), result, call.line);
}

}  // namespace sorvel::graph::lower
