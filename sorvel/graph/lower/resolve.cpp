#include "sorvel/graph/lower/resolve.h"

#include <algorithm>
#include <numbers>

#include "base/contains.h"
#include "base/scope.h"
#include "base/text.h"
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

}  // namespace

std::string Resolver::did_you_mean(const scope::DocCtx& doc, std::string_view name) const {
  auto indexed = near_names_.find(&doc);
  if (indexed == near_names_.end() || !indexed->second.covers(doc)) {
    indexed = near_names_.insert_or_assign(&doc, NearNames(doc)).first;
  }
  std::optional<std::string_view> near = indexed->second.nearest(name);
  return near ? base::format(" — did you mean `{}`?", *near) : "";
}

NodeId Resolver::resolve_symbol(std::string_view name, Line line) {
  if (name.contains('.')) return resolve_qualified(name, line);
  // A root that binds `theme` recolours the library's widgets too.
  if (name == theme_name && base::contains(context_.workspace.std_docs, context_.doc) &&
      context_.root().def(name)) {
    return resolve_in(root_doc, name, line);
  }
  // A shared formula's messages come from the text of the binding through which it is reached.
  if (const ast::Item* read = context_.current().def(name))
    context_.graph.note_read(context_.binding, context_.current().source.prefix + read->name);
  if (const std::optional<NodeId>* state = context_.current().resolution(name)) {
    return *state ? **state : report_cycle(name, line);
  }
  if (const workspace::Hole* hole = lowerer_.holes.find_hole(name)) {
    return resolve_once(name, [&] { return lowerer_.holes.lower_hole(name, *hole); });
  }
  if (const ast::Item* item = context_.current().def(name)) {
    Line read = read_elsewhere_ ? item->line : line;
    return resolve_once(name, [&] { return lower_definition(*item, read); });
  }
  if (std::optional<DocumentIndex> source = imported_at(context_.doc, name))
    return resolve_in(*source, name, line);
  return resolve_builtin(name, line);
}

NodeId Resolver::resolve_in(DocumentIndex doc, std::string_view name, Line line) {
  base::ScopedValue owner(context_.doc, doc);
  base::ScopedValue elsewhere(read_elsewhere_, true);
  return resolve_symbol(name, line);
}

NodeId Resolver::resolve_qualified(std::string_view name, Line line) {
  Result<Target> target = walk(context_.doc, name);
  if (!target) return context_.refuse(line, target.error());
  if (!context_.docs[target->doc].def(target->name))
    return context_.refuse(line, undefined_in(*target));
  return resolve_in(target->doc, target->name, line);
}

NodeId Resolver::resolve_builtin(std::string_view name, Line line) {
  if (name == "pi") return context_.intern(Op::Real{std::numbers::pi});
  if (const builtins::BuiltinSig* row = builtins::view_sig(name)) {
    if (row->kind == BuiltinKind::Control) {
      return refuse_once(
          name, line,
          base::format(
              "`{0}` is a control and must state its writes — write `{0} {{ port <- expr, … }}`",
              name));
    }
    if (stands_alone(*row))
      return lowerer_.view_calls.lower_sig(*row, {.name = name, .scope = Scope(), .line = line});
  }
  if (std::optional<std::string> why = module_free(name)) return refuse_once(name, line, *why);
  if (std::optional<std::string> why = ns_redirect(name)) return refuse_once(name, line, *why);
  if (std::optional<std::string> why = unparsed(name)) return refuse_once(name, line, *why);
  return refuse_once(
      name, line,
      base::format("undefined symbol `{}`{}", name, did_you_mean(context_.current(), name)));
}

/// A definition has one node wherever it is first read, so its binders are numbered from 0.
NodeId Resolver::resolve_once(std::string_view name, base::FunctionRef<NodeId()> define) {
  base::ScopedValue outside_every_binder(context_.depth, 0);
  base::ScopedValue read_here(read_elsewhere_, false);
  scope::DocCtx& doc = context_.docs[context_.doc];
  std::uint32_t at = doc.begin_resolving(name);
  NodeId node = define();
  doc.resolve(at, node);
  return node;
}

/// Later reads of the name in this document say nothing more.
NodeId Resolver::refuse_once(std::string_view name, Line line, std::string_view message) {
  return resolve_once(name, [&] { return context_.refuse(line, message); });
}

NodeId Resolver::report_cycle(std::string_view name, Line line) {
  std::vector<std::string_view> open = context_.current().unresolved();
  std::erase(open, name);
  std::sort(open.begin(), open.end());
  std::string source =
      open.empty() ? "its own expression" : "the names " + base::join(open, ", ", in_backticks);
  const ast::Item* item = context_.current().def(name);
  context_.diag(
      item ? item->line : line,
      "a definition must stand on names that resolve without it; `{}` is reached again from {} — "
      "a value that feeds back into itself is a `port` an update writes (A1, spec §5)",
      name, source);
  return context_.intern(Op::Port{std::string(name)});
}

NodeId Resolver::lower_definition(const ast::Item& item, Line read) {
  if (scope::is_port(item)) return context_.intern(Op::Port{item.name});
  if (item.kind.is<ItemKind::Function>()) {
    return context_.refuse(
        read, "`{}` is a function — functions are not values (A9); apply it to arguments",
        item.name);
  }
  if (const auto* fiber = item.kind.as<ItemKind::Fiber>()) {
    return fiber->sum
               ? context_.refuse(
                     read,
                     "`{0}` is a fiber — apply it to the variant its value holds, `{0}(A: …)`",
                     item.name)
               : context_.refuse(read, "`{0}` is a fiber — apply it to its components, `{0}(…)`",
                                 item.name);
  }

  base::ScopedValue owner(context_.binding, context_.current().source.prefix + item.name);
  NodeId node = lowerer_.lower(*item.value, Scope(), item.line);
  const auto* part = item.kind.as<ItemKind::PatternBinding>();
  if (!part)
    return lowerer_.holds.hold_binding(item.name, item.stated, *item.value, node, item.line);
  for (const ast::ConstructorHead& head : part->heads)
    lowerer_.patterns.check_ctor_arity(head, item.line);
  for (const ast::Read& read : part->reads) node = lowerer_.patterns.read_part(node, read);
  return node;
}

Result<Target> Resolver::walk(DocumentIndex from, std::string_view name) const {
  Target target = {from, name};
  for (std::size_t dot; (dot = target.name.find('.')) != std::string_view::npos;) {
    const auto& aliases = context_.docs[target.doc].source.aliases;
    auto alias = aliases.find(target.name.substr(0, dot));
    if (alias == aliases.end()) {
      std::string_view missing = target.name.substr(0, dot);
      if (target.doc == from) {
        return base::fail("undefined namespace `{0}` — bind one with `use \"file.sorv\" as {0}`",
                          missing);
      }
      // The namespaces read so far, as the document writes them.
      std::string bound =
          base::replace_all(name.substr(0, name.size() - target.name.size() - 1), ".", "::");
      return base::fail(
          "undefined namespace `{0}`: `{1}` binds no namespace of that name — read a name that "
          "`{1}` itself binds, `{1}::name`",
          missing, bound);
    }
    target = {alias->second, target.name.substr(dot + 1)};
  }
  return target;
}

std::optional<DocumentIndex> Resolver::imported_at(DocumentIndex doc, std::string_view name) const {
  // A module's body reads the imports of the document that declares it. Those may name this very
  // instance, for an item that its checks have dropped.
  const workspace::WsDoc& source = context_.docs[doc].source;
  for (const workspace::WsDoc* importer :
       {&source, source.origin ? &context_.docs[*source.origin].source : &source}) {
    auto import = importer->imports.find(name);
    if (import != importer->imports.end() && import->second != doc) return import->second;
  }
  if (base::contains(context_.workspace.std_docs, doc))
    return first_defining(context_.workspace.std_docs, name);
  return std::nullopt;
}

std::optional<DocumentIndex> Resolver::first_defining(std::span<const DocumentIndex> among,
                                                      std::string_view name) const {
  for (DocumentIndex doc : among) {
    if (context_.docs[doc].def(name)) return doc;
  }
  return std::nullopt;
}

const workspace::Namespace* Resolver::namespace_of(std::string_view name) const {
  for (const workspace::Namespace& space : context_.workspace.namespaces) {
    if (first_defining(space.docs, name)) return &space;
  }
  return nullptr;
}

std::optional<Target> Resolver::find_definition(DocumentIndex from, std::string_view name) const {
  Result<Target> target = walk(from, name);
  if (!target) return std::nullopt;
  if (context_.docs[target->doc].def(target->name)) return *target;
  std::optional<DocumentIndex> source =
      target->doc == from ? imported_at(from, target->name) : std::nullopt;
  if (!source) return std::nullopt;
  return Target{*source, target->name};
}

bool Resolver::binds_value(std::string_view name, const Scope& scope) const {
  if (scope.holds(name)) return true;
  std::optional<Target> target = find_definition(context_.doc, name);
  const ast::Item* item = target ? context_.docs[target->doc].def(target->name) : nullptr;
  return item && scope::is_value(*item);
}

bool Resolver::binds_theme() const {
  return context_.root().def(theme_name) || first_defining(context_.workspace.std_docs, theme_name);
}

std::optional<std::string> Resolver::module_free(std::string_view name) const {
  const std::optional<std::string>& module = context_.current().source.module;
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

std::optional<std::string> Resolver::unparsed(std::string_view name) const {
  const auto& failed = context_.current().source.doc->unparsed;
  auto found = failed.find(name);
  if (found == failed.end()) return std::nullopt;
  return base::format(
      "`{}` has no definition here, since its definition on line {} did not parse — mend that "
      "line first",
      name, found->second);
}

std::optional<std::string> Resolver::ns_redirect(std::string_view name) const {
  const workspace::Namespace* space = namespace_of(name);
  if (!space) return std::nullopt;
  return base::format(
      "cannot resolve `{0}`: a bare name must be bound in this document or imported; `{0}` is "
      "bound by {1} — write `use {2}::{{{0}}}` at the head of the document",
      name, space->label, space->name);
}

std::string Resolver::undefined_in(Target target) const {
  const scope::DocCtx& doc = context_.docs[target.doc];
  return base::format(
      "a qualified read must name something the document it reaches defines; {} defines no `{}`{}",
      doc.label, target.name, did_you_mean(doc, target.name));
}

NodeId Resolver::dot_redirect(std::string_view base, std::string_view member, Line line) {
  const ast::Item* item = context_.current().def(base);
  const auto* built = item ? item->value->as<ast::Expr::Call>() : nullptr;
  std::string_view constructor = "Cons";
  if (built && context_.graph.declares(built->function)) constructor = built->function;
  return context_.refuse(
      line,
      "a component must be read by its key (the key states which component); this document writes "
      "`{0}::{1}` — write `{1} of {0}` for that one component, `({1}: {1}) := {0}` to bind it, or "
      "`{2}({1}, …) := {0}` to take every component in the declared order",
      base, member, constructor);
}

}  // namespace sorvel::graph::lower
