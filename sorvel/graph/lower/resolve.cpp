// How a top-level name becomes a node, and what is said of one that names nothing.

#include <algorithm>
#include <numbers>

#include "base/contains.h"
#include "base/scope.h"
#include "sorvel/graph/lower/lowerer.h"
#include "sorvel/graph/lower/suggest.h"
#include "sorvel/graph/view_table.h"
#include "sorvel/graph/wording.h"

namespace sorvel::graph::lower {
namespace {

using ast::ItemKind;
using builtins::BuiltinKind;
using workspace::root_doc;
using workspace::theme_name;

/// Whether the bare name of `row` is a call without arguments, as `block` is.
bool stands_alone(const builtins::BuiltinSig& row) {
  if (row.kind == BuiltinKind::Fn) return row.params.empty();
  return std::none_of(row.leading().begin(), row.leading().end(), [](const builtins::Param& param) {
    return param.fill.is<builtins::Fill::Required>();
  });
}

std::string did_you_mean(const scope::DocCtx& doc, std::string_view name) {
  std::optional<std::string_view> near = nearest_in(doc, name);
  return near ? base::format(" — did you mean `{}`?", *near) : "";
}

}  // namespace

NodeId Lowerer::resolve_symbol(std::string_view name, Line line) {
  if (name.contains('.')) return resolve_qualified(name, line);
  // A root that binds `theme` recolours the library's widgets too.
  if (name == theme_name && base::contains(workspace_.std_docs, doc_) && root().def(name)) {
    return resolve_in(root_doc, name, line);
  }
  if (const std::optional<NodeId>* state = current().resolution(name)) {
    return *state ? **state : report_cycle(name, line);
  }
  if (const workspace::Hole* hole = find_hole(name)) {
    return resolve_once(name, [&] { return lower_hole(name, *hole); });
  }
  if (const ast::Item* item = current().def(name)) {
    return resolve_once(name, [&] { return lower_definition(*item); });
  }
  if (std::optional<DocIndex> source = imported_at(doc_, name))
    return resolve_in(*source, name, line);
  return resolve_builtin(name, line);
}

NodeId Lowerer::resolve_in(DocIndex doc, std::string_view name, Line line) {
  base::ScopedValue owner(doc_, doc);
  return resolve_symbol(name, line);
}

NodeId Lowerer::resolve_qualified(std::string_view name, Line line) {
  Result<Target> target = walk(doc_, name);
  if (!target) return refuse(line, target.error());
  if (!docs_[target->doc].def(target->name)) return refuse(line, undefined_in(*target));
  return resolve_in(target->doc, target->name, line);
}

NodeId Lowerer::resolve_builtin(std::string_view name, Line line) {
  if (name == "pi") return intern(Op::Real{std::numbers::pi});
  if (const builtins::BuiltinSig* row = builtins::view_sig(name)) {
    if (row->kind == BuiltinKind::Control) {
      return refuse_once(
          name, line,
          base::format(
              "`{0}` is a control and must state its writes — write `{0} {{ port <- expr, … }}`",
              name));
    }
    if (stands_alone(*row)) return lower_sig(*row, {.name = name, .scope = Scope(), .line = line});
  }
  if (std::optional<std::string> why = module_free(name)) return refuse_once(name, line, *why);
  if (std::optional<std::string> why = ns_redirect(name)) return refuse_once(name, line, *why);
  return refuse_once(name, line,
                     base::format("undefined symbol `{}`{}", name, did_you_mean(current(), name)));
}

/// A definition has one node wherever it is first read, so its binders are numbered from 0.
NodeId Lowerer::resolve_once(std::string_view name, base::FunctionRef<NodeId()> define) {
  base::ScopedValue outside_every_binder(depth_, 0);
  scope::DocCtx& doc = docs_[doc_];
  std::uint32_t at = doc.begin_resolving(name);
  NodeId node = define();
  doc.resolve(at, node);
  return node;
}

/// Later reads of the name in this document say nothing more.
NodeId Lowerer::refuse_once(std::string_view name, Line line, std::string_view message) {
  return resolve_once(name, [&] { return refuse(line, message); });
}

NodeId Lowerer::report_cycle(std::string_view name, Line line) {
  std::vector<std::string_view> open = current().unresolved();
  std::erase(open, name);
  std::sort(open.begin(), open.end());
  std::string source =
      open.empty() ? "its own expression" : "the names " + base::join(open, ", ", in_backticks);
  const ast::Item* item = current().def(name);
  diag(item ? item->line : line,
       "a definition must stand on names that resolve without it; `{}` is reached again from {} — "
       "a value that feeds back into itself is a `port` an update writes (A1, spec §5)",
       name, source);
  return intern(Op::Port{std::string(name)});
}

NodeId Lowerer::lower_definition(const ast::Item& item) {
  if (scope::is_port(item)) return intern(Op::Port{item.name});
  if (item.kind.is<ItemKind::Function>()) {
    return refuse(item.line,
                  "`{}` is a function — functions are not values (A9); apply it to arguments",
                  item.name);
  }
  if (const auto* fiber = item.kind.as<ItemKind::Fiber>()) {
    return fiber->sum
               ? refuse(item.line,
                        "`{0}` is a fiber — apply it to the variant its value holds, `{0}(A: …)`",
                        item.name)
               : refuse(item.line, "`{0}` is a fiber — apply it to its components, `{0}(…)`",
                        item.name);
  }

  NodeId node = lower(*item.value, Scope(), item.line);
  const auto* part = item.kind.as<ItemKind::PatternBinding>();
  if (!part) return hold_binding(item.name, item.stated, *item.value, node, item.line);
  for (const ast::ConstructorHead& head : part->heads) check_ctor_arity(head, item.line);
  for (const ast::Read& read : part->reads) node = read_part(node, read);
  return node;
}

Result<Lowerer::Target> Lowerer::walk(DocIndex from, std::string_view name) const {
  Target target = {from, name};
  for (std::size_t dot; (dot = target.name.find('.')) != std::string_view::npos;) {
    const auto& aliases = docs_[target.doc].source.aliases;
    auto alias = aliases.find(target.name.substr(0, dot));
    if (alias == aliases.end()) {
      return base::fail("undefined namespace `{0}` — bind one with `use \"file.sorv\" as {0}`",
                        name.substr(0, name.find('.')));
    }
    target = {alias->second, target.name.substr(dot + 1)};
  }
  return target;
}

std::optional<DocIndex> Lowerer::imported_at(DocIndex doc, std::string_view name) const {
  // A module's body reads the imports of the document that declares it. Those may name this very
  // instance, for an item that its checks have dropped.
  const workspace::WsDoc& source = docs_[doc].source;
  for (const workspace::WsDoc* importer :
       {&source, source.origin ? &docs_[*source.origin].source : &source}) {
    auto import = importer->imports.find(name);
    if (import != importer->imports.end() && import->second != doc) return import->second;
  }
  if (base::contains(workspace_.std_docs, doc)) return first_defining(workspace_.std_docs, name);
  return std::nullopt;
}

std::optional<DocIndex> Lowerer::first_defining(std::span<const DocIndex> among,
                                                std::string_view name) const {
  for (DocIndex doc : among) {
    if (docs_[doc].def(name)) return doc;
  }
  return std::nullopt;
}

const workspace::Namespace* Lowerer::namespace_of(std::string_view name) const {
  for (const workspace::Namespace& space : workspace_.namespaces) {
    if (first_defining(space.docs, name)) return &space;
  }
  return nullptr;
}

std::optional<Lowerer::Target> Lowerer::find_definition(DocIndex from,
                                                        std::string_view name) const {
  Result<Target> target = walk(from, name);
  if (!target) return std::nullopt;
  if (docs_[target->doc].def(target->name)) return *target;
  std::optional<DocIndex> source =
      target->doc == from ? imported_at(from, target->name) : std::nullopt;
  if (!source) return std::nullopt;
  return Target{*source, target->name};
}

bool Lowerer::binds_value(std::string_view name, const Scope& scope) const {
  if (scope.holds(name)) return true;
  std::optional<Target> target = find_definition(doc_, name);
  const ast::Item* item = target ? docs_[target->doc].def(target->name) : nullptr;
  return item && scope::is_value(*item);
}

bool Lowerer::binds_theme() const {
  return root().def(theme_name) || first_defining(workspace_.std_docs, theme_name);
}

std::optional<std::string> Lowerer::module_free(std::string_view name) const {
  const std::optional<std::string>& module = current().source.module;
  if (!module) return std::nullopt;
  const workspace::Namespace* space = namespace_of(name);
  std::string otherwise =
      space ? base::format("import it in the document that declares `{}`, `use {}::{{{}}}`",
                           *module, space->name, name)
            : "bind it in the module's body";
  return base::format(
      "cannot resolve `{0}` in module `{1}`: a module's body reads its own items, its holes and "
      "the imports of the document that declares it, and the bindings of that document are not "
      "among them — declare `{0}` a hole of `{1}`'s head, `module {1}({0}: Real)`, or {2}",
      name, *module, otherwise);
}

std::optional<std::string> Lowerer::ns_redirect(std::string_view name) const {
  const workspace::Namespace* space = namespace_of(name);
  if (!space) return std::nullopt;
  return base::format(
      "cannot resolve `{0}`: a bare name must be bound in this document or imported; `{0}` is "
      "bound by {1} — write `use {2}::{{{0}}}` at the head of the document",
      name, space->label, space->name);
}

std::string Lowerer::undefined_in(Target target) const {
  const scope::DocCtx& doc = docs_[target.doc];
  return base::format(
      "a qualified read must name something the document it reaches defines; {} defines no `{}`{}",
      doc.label, target.name, did_you_mean(doc, target.name));
}

NodeId Lowerer::dot_redirect(std::string_view base, std::string_view member, Line line) {
  const ast::Item* item = current().def(base);
  const auto* built = item ? item->value->as<ast::Expr::Call>() : nullptr;
  std::string_view constructor = "Cons";
  if (built && graph_.declares(built->function)) constructor = built->function;
  return refuse(
      line,
      "a component must be read by its key (the key states which component); this document writes "
      "`{0}::{1}` — write `{1} of {0}` for that one component, `({1}: {1}) := {0}` to bind it, or "
      "`{2}({1}, …) := {0}` to take every component in the declared order",
      base, member, constructor);
}

}  // namespace sorvel::graph::lower
