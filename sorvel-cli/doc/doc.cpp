#include "sorvel-cli/doc/doc.h"

#include <unistd.h>

#include <algorithm>

#include "platform/os/file.h"
#include "sorvel-cli/doc/messages.h"
#include "sorvel-eval/eval/seed.h"
#include "sorvel/present/trace.h"

namespace sorvel_cli::doc {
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

/// Fills in all that `doc.source` states, elaborating it into `doc.graph`.
void elaborate_source(Doc& doc) {
  Workspace workspace =
      trace::span("gather", [&] { return graph::workspace::gather(doc.path, doc.source); });
  graph::elaborate::Elaborated elaborated =
      trace::span("elaborate", [&] { return graph::elaborate::elaborate(workspace, doc.graph); });

  doc.doc_string = std::move(elaborated.doc);
  doc.symbols = std::move(elaborated.symbols);
  doc.agents = std::move(elaborated.agents);
  doc.names = std::move(elaborated.order);
  doc.loads = std::move(elaborated.loads);
  doc.used = used_paths(workspace);
  doc.diags = std::move(workspace.diags);
  std::ranges::move(elaborated.diagnostics, std::back_inserter(doc.diags));
  doc.reports = std::move(elaborated.reports);
  doc.theme = elaborated.theme;
}

}  // namespace

Result<std::string> source(const std::string& path) {
  bool piped = path == standard_input;
  auto text = piped ? platform::os::read_text(STDIN_FILENO) : platform::os::read_text(path);
  if (!text) return base::fail("reading {}: {}", piped ? "standard input" : path, text.error());
  return text;
}

Result<Doc> Doc::open(const std::string& path) { return open_with_bounds(path, {}); }

Result<Doc> Doc::open_with_bounds(const std::string& path, std::span<const std::string> bindings) {
  return with_bounds(path, TRY(doc::source(path)), bindings);
}

Doc Doc::with_bounds(const std::string& path, std::string text,
                     std::span<const std::string> bindings) {
  std::string label = path == standard_input ? "<stdin>" : path;
  if (bindings.empty()) return elaborate(std::move(label), path, std::move(text));

  std::string extended = text.ends_with('\n') ? text : text + '\n';
  std::size_t own_lines = std::ranges::count(extended, '\n');
  for (const std::string& binding : bindings) extended += binding + '\n';

  Doc doc = elaborate(std::move(label), path, std::move(extended));
  doc.source = std::move(text);
  doc.own_lines = own_lines;
  return doc;
}

Doc Doc::elaborate(std::string label, std::string path, std::string text) {
  Doc doc{.label = std::move(label), .source = std::move(text), .path = std::move(path)};
  elaborate_source(doc);
  return doc;
}

Result<void, std::vector<sorvel::ast::Diag>> Doc::reload(std::string text) {
  Doc next{.label = label, .source = std::move(text), .path = path, .graph = graph};
  next.own_lines = own_lines;
  elaborate_source(next);
  if (!next.diags.empty()) return std::unexpected(std::move(next.diags));
  *this = std::move(next);
  return {};
}

void Doc::report() const {
  for (const sorvel::ast::Diag& diag : diags) doc::report(label, source, diag);
}

const graph::Symbol* Doc::symbol(std::string_view name) const {
  auto found = std::ranges::find(symbols, name, &graph::Symbol::name);
  return found == symbols.end() ? nullptr : &*found;
}

bool Doc::is_own(const graph::Symbol& symbol) const {
  return !symbol.is_synthetic() && symbol.line <= own_lines.value_or(SIZE_MAX);
}

std::optional<Doc> open_sound(const std::string& path) {
  Result<Doc> doc = Doc::open(path);
  if (!doc) {
    fail(doc.error());
    return std::nullopt;
  }
  doc->report();
  if (!doc->diags.empty()) return std::nullopt;
  return std::move(*doc);
}

bool seed(const Doc& doc, sorvel_eval::eval::Evaluator& evaluator) {
  evaluator.describe(doc.symbols, doc.agents);
  std::vector<std::string> failures =
      sorvel_eval::eval::seed::seed_ports(doc.graph, doc.symbols, doc.names, evaluator);
  for (const std::string& failure : failures) fail(failure);
  return failures.empty();
}

void set_theme(const Doc& doc, sorvel_eval::eval::Evaluator& evaluator) {
  // `doc.theme` alone does not tell: the standard library binds one too.
  if (!doc.symbol("theme") || !doc.theme) return record_theme(std::nullopt);
  sorvel_eval::eval::EvalResult theme = evaluator.eval(doc.graph, *doc.theme);
  record_theme(theme ? sorvel::term::inks(*theme) : std::nullopt);
}

}  // namespace sorvel_cli::doc
