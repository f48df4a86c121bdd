#include "sorvel/language/analysis.h"

#include <algorithm>
#include <set>

#include "base/utf8.h"
#include "sorvel/graph/elaborate/elaborate.h"
#include "sorvel/syntax/concrete.h"

namespace sorvel::language {
namespace {

using graph::workspace::Workspace;

Namespace namespace_of(const graph::workspace::WsDoc& doc) {
  std::string file_name = doc.path.substr(doc.path.rfind('/') + 1);
  return {doc.module ? doc.label() : base::utf8::make_valid(file_name), doc.doc};
}

std::vector<Diagnostic> collect_diagnostics(Analysis& analysis, const Workspace& workspace,
                                            std::span<const ast::Diag> elaboration) {
  Positions& positions = analysis.positions;
  std::vector<Diagnostic> all;
  auto add = [&](const ast::Diag& diag) {
    all.push_back({diag.message, diag.span.value_or(positions.line_range(diag.line))});
  };

  // The parser knows where each syntax error is, and the document has the better words for it.
  std::span<const ast::Diag> worded = analysis.syntax_diags;
  for (const norlith::tree::Diag& found : analysis.parse.diags) {
    Diagnostic& diagnostic =
        all.emplace_back(found.message, word_range(analysis.text, found.offset));
    if (worded.empty()) continue;
    diagnostic.message = worded.front().message;
    if (worded.front().line != positions.position(found.offset).line + 1) {
      diagnostic.range = positions.line_range(worded.front().line);
    }
    worded = worded.subspan(1);
  }
  std::ranges::for_each(worded, add);

  std::set<std::pair<std::size_t, std::string_view>> of_syntax;
  for (const ast::Diag& diag : analysis.syntax_diags) of_syntax.emplace(diag.line, diag.message);
  for (const ast::Diag& diag : workspace.diags) {
    if (!of_syntax.contains({diag.line, diag.message})) add(diag);
  }
  std::ranges::for_each(elaboration, add);

  std::ranges::stable_sort(all, {}, [](const Diagnostic& diagnostic) {
    return std::pair(diagnostic.range.start, diagnostic.range.end);
  });
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

}  // namespace

Analysis analyze(std::string_view path, std::string_view text) {
  norlith::parse::Parse parse = parser::parse_source(text);
  ast::Document document = parser::lower_document(parse);
  std::vector<ast::Diag> syntax_diags = document.diags;
  Workspace workspace = graph::workspace::gather(path, std::move(document));
  Analysis analysis{base::utf8::make_valid(path), parse, parse.source(), std::move(syntax_diags),
                    workspace.docs[graph::workspace::root_doc].doc};

  for (const auto& [name, doc] : workspace.docs[graph::workspace::root_doc].aliases) {
    analysis.namespaces.emplace(name, namespace_of(workspace.docs[doc]));
  }

  graph::elaborate::Elaborated elaborated;
  if (workspace.diags.empty()) elaborated = graph::elaborate::elaborate(workspace, analysis.graph);
  analysis.symbols = std::move(elaborated.symbols);
  analysis.agents = std::move(elaborated.agents);
  analysis.diagnostics = collect_diagnostics(analysis, workspace, elaborated.diagnostics);
  return analysis;
}

}  // namespace sorvel::language
