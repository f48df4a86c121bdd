#include "sorvel/graph/elaborate/document_checks.h"

#include "sorvel/graph/function_table.h"
#include "sorvel/graph/scope/overloads.h"
#include "sorvel/graph/view_table.h"

namespace sorvel::graph::elaborate {
namespace {

using ast::ItemKind;

/// What the language already means by `name`; empty when it is free.
std::string_view reserved_as(std::string_view name) {
  if (kernel::table::fn_sig(name)) return "builtin function";
  if (name == "pi") return "constant";
  return builtins::view_sig(name) ? "constructor" : "";
}

bool overloads(const ast::Item& item, scope::Definitions earlier) {
  return item.kind.is<ItemKind::Function>() && earlier.front()->kind.is<ItemKind::Function>() &&
         !scope::function_of_arity(earlier, scope::params_of(item).size());
}

Result<> check_item(const ast::Item& item, const scope::DocCtx& doc, bool is_root) {
  if (!is_root && scope::is_port(item)) {
    return base::fail(
        "'{}' declares a port — a used document declares no ports and no agents (R:use-purity); a "
        "figure function takes the ports it writes as parameters",
        item.name);
  }
  if (std::string_view meaning = reserved_as(item.name); !meaning.empty()) {
    return base::fail("`{}` is a {} — a document binding needs a name of its own; choose another",
                      item.name, meaning);
  }
  if (scope::Definitions earlier = doc.defs(item.name);
      !earlier.empty() && !overloads(item, earlier)) {
    return base::fail(
        "duplicate definition of `{}` — a name carries one definition per arity; give one of them "
        "a different name",
        item.name);
  }
  return {};
}

}  // namespace

std::vector<scope::DocCtx> check_documents(const workspace::Workspace& workspace,
                                           std::vector<ast::Diag>& diags) {
  std::vector<scope::DocCtx> docs;
  docs.reserve(workspace.docs.size());
  for (const workspace::WsDoc& source : workspace.docs) {
    const bool is_root = docs.empty();
    scope::DocCtx& doc = docs.emplace_back(source);
    for (const ast::Item& item : source.doc->items) {
      if (Result<> passed = check_item(item, doc, is_root)) {
        doc.define(item);
      } else {
        diags.push_back(source.diag(item.line, passed.error()));
      }
    }
    if (is_root) continue;
    for (const ast::AgentAst& update : source.doc->agents) {
      diags.push_back(source.diag(update.line,
                                  "a used document declares no `every` blocks (R:use-purity) — the "
                                  "root document holds the drivers"));
    }
  }

  for (const scope::DocCtx& used : std::span(docs).subspan(1)) {
    if (const ast::Item* main = used.def("main")) {
      diags.push_back(used.source.diag(
          main->line,
          "a used document binds `main` — the host reads the root document's `main` alone"));
    }
  }
  return docs;
}

}  // namespace sorvel::graph::elaborate
