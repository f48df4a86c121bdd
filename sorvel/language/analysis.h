// One text as an editor sees it: analysed once, and then asked about positions in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norlith/parse.h"
#include "sorvel/graph/graph.h"
#include "sorvel/graph/records.h"
#include "sorvel/graph/workspace/workspace.h"
#include "sorvel/language/classify.h"
#include "sorvel/language/position.h"
#include "sorvel/syntax/ast.h"

namespace sorvel::language {

/// Always an error.
struct Diagnostic {
  std::string message;
  Range range;

  bool operator==(const Diagnostic&) const = default;
};

/// A text about a range of the document: a name, or the markdown of a hover.
struct Located {
  std::string text;
  Range range;
};

enum class SymbolKind : std::uint8_t { Binding, Function, Port, StatePort, Fiber, Agent, Use };

/// An entry of the outline.
struct Symbol {
  std::string name;  ///< Never empty.
  std::optional<std::string> detail;
  Range range;      ///< The whole item.
  Range selection;  ///< Its name, when it has one.
  SymbolKind kind;
};

enum class CompletionKind : std::uint8_t {
  Keyword,
  Builtin,
  Constant,
  Binding,
  Function,
  Port,
  ConfigKey,
};

struct Completion {
  std::string label;
  std::optional<std::string> detail = {};
  std::optional<std::string> documentation = {};  ///< Markdown.
  std::optional<std::string> insert = {};         ///< A snippet that stands in for the label.
  CompletionKind kind = CompletionKind::Binding;
};

/// A used file or a module instance, as the document names it before `::`.
struct Namespace {
  std::string label;
  std::shared_ptr<const ast::Document> document;
};

/// Offsets are bytes of `text`.
struct Analysis {
  std::string path;
  norlith::parse::Parse parse;
  std::string_view text;  ///< The parse's own copy, which does not move with this record.
  /// The faults of the text's syntax, as the document words them.
  std::vector<ast::Diag> syntax_diags;
  /// Shared with the elaboration, and without diagnostics of its own.
  std::shared_ptr<const ast::Document> document;
  graph::workspace::ByName<Namespace> namespaces = {};
  /// These three are empty when the text or its `use` lines have a fault, or when the analysis
  /// went only as far as the names.
  graph::Graph graph = {};
  std::vector<graph::Symbol> symbols = {};
  std::vector<graph::AgentDef> agents = {};
  std::vector<Diagnostic> diagnostics = {};  ///< Sorted by range.
  Positions positions{text};

  /// The name that the offset lies in or just after; a qualified one is joined with dots.
  std::optional<Located> name_at(std::size_t offset) const;

  /// Where the top level of this document declares that name.
  std::optional<Range> definition(std::size_t offset) const;

  /// The symbol of that declaration, or null.
  const graph::Symbol* binding_at(std::size_t offset) const;

  std::vector<Symbol> outline() const;
  std::optional<Located> hover(std::size_t offset) const;

  /// All that may stand there; the editor filters it by what has been typed.
  std::vector<Completion> completions(std::size_t offset) const;
};

/// How far an analysis goes. Names, declarations and completions need only the syntax of the
/// text and of its used files; the graph, its symbols and the faults that elaboration finds take
/// the rest, and the better part of the time and memory.
enum class Depth : std::uint8_t { Names, Graph };

/// Every fault that `depth` reaches becomes a diagnostic. `text` stands in for the file at `path`,
/// from whose directory used documents are read. It recurses, so call it on a large stack.
Analysis analyze(std::string_view path, std::string_view text, Depth depth = Depth::Graph);

}  // namespace sorvel::language
