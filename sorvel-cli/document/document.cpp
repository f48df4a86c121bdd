#include "sorvel-cli/document/document.h"

#include <unistd.h>

#include <algorithm>

#include "platform/os/file.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel-eval/eval/evaluator.h"
#include "sorvel-eval/eval/seed.h"
#include "sorvel-jit/nodes.h"
#include "sorvel/present/trace.h"

namespace sorvel_cli::document {
namespace {

namespace graph = sorvel::graph;
namespace trace = sorvel::trace;
using graph::workspace::Workspace;

constexpr std::string_view standard_input = "-";

std::vector<std::string> used_paths(const Workspace& workspace) {
  std::vector<std::string> paths;
  for (std::size_t i = graph::workspace::root_doc + 1; i < workspace.docs.size(); ++i) {
    bool embedded = std::ranges::count(workspace.std_docs, i) > 0;
    if (!embedded && !workspace.docs[i].module) paths.push_back(workspace.docs[i].path);
  }
  return paths;
}

/// Fills in all that `document.source` states, elaborating it into `document.graph`.
void elaborate_source(Document& document) {
  Workspace workspace = trace::span(
      "gather", [&] { return graph::workspace::gather(document.path, document.source); });
  graph::elaborate::Elaborated elaborated = trace::span(
      "elaborate", [&] { return graph::elaborate::elaborate(workspace, document.graph); });

  document.doc_string = std::move(elaborated.doc);
  document.symbols = std::move(elaborated.symbols);
  document.agents = std::move(elaborated.agents);
  document.names = std::move(elaborated.order);
  document.loads = std::move(elaborated.loads);
  document.used = used_paths(workspace);
  document.diags = std::move(workspace.diags);
  std::ranges::move(elaborated.diagnostics, std::back_inserter(document.diags));
  document.reports = std::move(elaborated.reports);
  document.theme = elaborated.theme;
}

}  // namespace

Result<std::string> source(const std::string& path) {
  bool piped = path == standard_input;
  auto text = piped ? platform::os::read_text(STDIN_FILENO) : platform::os::read_text(path);
  if (!text) return base::fail("reading {}: {}", piped ? "standard input" : path, text.error());
  return text;
}

Result<Document> Document::open(const std::string& path) { return open_with_bounds(path, {}); }

Result<Document> Document::open_with_bounds(const std::string& path,
                                            std::span<const std::string> bindings) {
  return with_bounds(path, TRY(document::source(path)), bindings);
}

Document Document::with_bounds(const std::string& path, std::string text,
                               std::span<const std::string> bindings) {
  std::string label = path == standard_input ? "<stdin>" : path;
  if (bindings.empty()) return elaborate(std::move(label), path, std::move(text));

  std::string extended = text.ends_with('\n') ? text : text + '\n';
  std::size_t own_lines = std::ranges::count(extended, '\n');
  for (const std::string& binding : bindings) extended += binding + '\n';

  Document document = elaborate(std::move(label), path, std::move(extended));
  document.source = std::move(text);
  document.own_lines = own_lines;
  return document;
}

Document Document::elaborate(std::string label, std::string path, std::string text) {
  Document document{.label = std::move(label), .source = std::move(text), .path = std::move(path)};
  elaborate_source(document);
  return document;
}

Result<void, std::vector<sorvel::ast::Diag>> Document::reload(std::string text) {
  Document next{.label = label, .source = std::move(text), .path = path, .graph = graph};
  next.own_lines = own_lines;
  elaborate_source(next);
  if (!next.diags.empty()) return std::unexpected(std::move(next.diags));
  *this = std::move(next);
  return {};
}

void Document::report() const { streams::report(label, source, diags); }

const graph::Symbol* Document::symbol(std::string_view name) const {
  auto found = std::ranges::find(symbols, name, &graph::Symbol::name);
  return found == symbols.end() ? nullptr : &*found;
}

bool Document::is_own(const graph::Symbol& symbol) const {
  return !symbol.is_synthetic() && symbol.line <= own_lines.value_or(SIZE_MAX);
}

std::optional<Document> open_sound(const std::string& path) {
  Result<Document> document = Document::open(path);
  if (!document) {
    streams::fail(document.error());
    return std::nullopt;
  }
  document->report();
  if (!document->diags.empty()) return std::nullopt;
  return std::move(*document);
}

std::shared_ptr<sorvel_jit::nodes::Nodes> compute_on_kernels(
    const Document& document, sorvel::strategy::Engine engine,
    sorvel_eval::eval::Evaluator& evaluator) {
  auto nodes = std::make_shared<sorvel_jit::nodes::Nodes>(engine, document.symbols);
  nodes->set_labels_with_agents(document.graph, document.agents);
  evaluator.realizer = nodes;
  return nodes;
}

bool seed(const Document& document, sorvel_eval::eval::Evaluator& evaluator) {
  evaluator.describe(document.symbols, document.agents);
  std::vector<std::string> failures = sorvel_eval::eval::seed::seed_ports(
      document.graph, document.symbols, document.names, evaluator);
  for (const std::string& failure : failures) streams::fail(failure);
  return failures.empty();
}

void set_theme(const Document& document, sorvel_eval::eval::Evaluator& evaluator) {
  // `document.theme` alone does not tell: the standard library binds one too.
  if (!document.symbol("theme") || !document.theme) return streams::record_theme(std::nullopt);
  sorvel_eval::eval::EvalResult theme = evaluator.eval(document.graph, *document.theme);
  streams::record_theme(theme ? sorvel::term::inks(*theme) : std::nullopt);
}

}  // namespace sorvel_cli::document
