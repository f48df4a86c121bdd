#include "sorvel/graph/elaborate/elaborate.h"

#include <set>
#include <unordered_map>

#include "sorvel/graph/elaborate/document_checks.h"
#include "sorvel/graph/elaborate/initials.h"
#include "sorvel/graph/elaborate/steady_terms.h"
#include "sorvel/graph/elaborate/updates.h"
#include "sorvel/graph/lower/lowerer.h"

namespace sorvel::graph::elaborate {
namespace {

using lower::Lowerer;
using workspace::DocumentIndex;
using workspace::Workspace;

/// A fiber can name only those declared before it. So the library comes first, and then the other
/// documents from the last down, which puts each before the one that uses it.
void declare_fibers(Lowerer& lowerer, const Workspace& workspace) {
  for (DocumentIndex doc : workspace.std_docs) lowerer.fibers.declare_fibers(doc);
  for (DocumentIndex doc = workspace.docs.size(); doc-- > 0;) {
    if (!workspace.is_namespace_member(doc)) lowerer.fibers.declare_fibers(doc);
  }
}

void check_signatures(Lowerer& lowerer, const Workspace& workspace) {
  for (DocumentIndex doc = 0; doc < workspace.docs.size(); ++doc)
    lowerer.prototypes.check_annotations(doc);
  for (DocumentIndex doc = 0; doc < workspace.docs.size(); ++doc) lowerer.holes.check_holes(doc);
}

std::vector<Symbol> lower_symbols(Lowerer& lowerer) {
  std::vector<Symbol> symbols;
  symbols.reserve(lowerer.context.root().items().size());
  for (const ast::Item* item : lowerer.context.root().items()) {
    if (!scope::is_value(*item)) continue;
    Symbol symbol = {.name = item->name,
                     .node = lowerer.resolver.resolve_symbol(item->name, item->line),
                     .line = item->line};
    if (scope::is_port(*item)) symbol.port = lowerer.holds.lower_port(*item);
    symbols.push_back(std::move(symbol));
  }
  return symbols;
}

std::vector<AgentDef> lower_updates(Lowerer& lowerer, const ast::Document& root) {
  std::vector<AgentDef> agents;
  for (const ast::AgentAst& update : root.agents) {
    if (std::optional<AgentDef> agent = lower_update(lowerer, update))
      agents.push_back(*std::move(agent));
  }
  return agents;
}

/// Each `load` reads a hidden port, which a host writes when the file changes.
void add_load_ports(Graph& graph, Elaborated& result) {
  for (const LoadDecl& load : result.loads) {
    NodeId node = graph.intern(Op::Port{load.port});
    PortSym stamp = {.init = graph.intern(Op::Real{0.0}), .state = true};
    result.symbols.push_back({.port = stamp, .name = load.port, .node = node});
  }
}

void install_kinds(Graph& graph, Elaborated& result) {
  kind::Analysis analysis = kind::analyze(graph, result.symbols, result.agents);
  for (kind::Refusal& refusal : analysis.refusals) {
    if (refusal.write) {
      result.agents[refusal.write->agent].writes[refusal.write->write].node =
          graph.intern(Op::Refused{});
    } else {
      graph.mark_refused(refusal.node);
    }
    result.diagnostics.push_back(std::move(refusal.diag));
  }
  result.reports = std::move(analysis.reports);
  graph.set_kinds(std::move(analysis.kinds), std::move(analysis.framed));
}

/// A function's faults are met again at each of its calls.
void drop_repeats(std::vector<ast::Diag>& diags) {
  std::set<std::pair<std::size_t, std::string>> seen;
  std::erase_if(
      diags, [&](const ast::Diag& diag) { return !seen.emplace(diag.line, diag.message).second; });
}

/// A diagnostic on the first line of an item points at that item's name.
void point_at_names(std::vector<ast::Diag>& diags, const ast::Document& root) {
  if (diags.empty()) return;
  std::unordered_map<std::size_t, ast::Span> names;
  for (const ast::Item& item : root.items) names.emplace(item.line, item.span);
  for (ast::Diag& diag : diags) {
    if (auto name = names.find(diag.line); !diag.span && name != names.end())
      diag.span = name->second;
  }
}

}  // namespace

Elaborated elaborate(const Workspace& workspace, Graph& graph) {
  const ast::Document& root = *workspace.docs[workspace::root_doc].doc;
  Elaborated result = {.doc = root.doc};
  graph.begin_elaboration();

  Lowerer lowerer(graph, workspace, check_documents(workspace, result.diagnostics));
  declare_fibers(lowerer, workspace);
  check_signatures(lowerer, workspace);
  result.symbols = lower_symbols(lowerer);
  result.agents = lower_updates(lowerer, root);
  give_steady_terms(graph, result.agents);
  result.loads = lowerer.holds.loads();
  add_load_ports(graph, result);
  result.order = order_initials(lowerer, result.symbols);
  if (lowerer.resolver.binds_theme())
    result.theme = lowerer.resolver.resolve_symbol(workspace::theme_name, 0);
  lowerer.fibers.install_widths();
  result.diagnostics.insert(result.diagnostics.end(), lowerer.context.diags.begin(),
                            lowerer.context.diags.end());

  install_kinds(graph, result);
  drop_repeats(result.diagnostics);
  point_at_names(result.diagnostics, root);
  return result;
}

}  // namespace sorvel::graph::elaborate
