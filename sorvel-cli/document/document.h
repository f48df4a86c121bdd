// The document that a verb works on: read, gathered and elaborated. Its faults are kept as
// diagnostics, and the verb decides what they mean.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sorvel/graph/elaborate/elaborate.h"
#include "sorvel/graph/graph.h"
#include "sorvel/graph/strategy.h"

namespace sorvel_eval::eval {
class Evaluator;
}

namespace sorvel_jit::nodes {
class Nodes;
}

namespace sorvel_cli::document {

struct Document {
  std::string label;   ///< How messages name it: the path as typed, "<stdin>" or "<repl>".
  std::string source;  ///< Its own text, without the bindings of any bounds.
  std::string path;    ///< Used documents and loads are found from its directory.
  sorvel::graph::Graph graph;
  std::optional<std::string> doc_string;
  std::vector<sorvel::graph::Symbol> symbols;
  std::vector<sorvel::graph::AgentDef> agents;
  std::vector<std::string> names;  ///< The ports, each after those that its initial value reads.
  std::vector<sorvel::graph::LoadDecl> loads;
  std::vector<std::string> used;  ///< The other source files that were read.
  std::vector<sorvel::ast::Diag> diags;
  std::vector<sorvel::graph::kind::Report> reports;
  std::optional<sorvel::graph::NodeId> theme;
  /// With bounds, the lines of the document's own text: bound k stands on the k-th line after them.
  std::optional<std::size_t> own_lines;

  /// Fails only when the text cannot be read. The path "-" is standard input.
  static Result<Document> open(const std::string& path);

  /// As `open`, with each of `bindings` appended as a line of its own.
  static Result<Document> open_with_bounds(const std::string& path,
                                           std::span<const std::string> bindings);

  /// As `open_with_bounds`, of the text that was read from `path`.
  static Document with_bounds(const std::string& path, std::string text,
                              std::span<const std::string> bindings);

  static Document elaborate(std::string label, std::string path, std::string text);

  /// Takes a text that has no diagnostic; node ids stay valid. Otherwise gives the diagnostics,
  /// and changes nothing.
  Result<void, std::vector<sorvel::ast::Diag>> reload(std::string text);

  /// Prints every diagnostic.
  void report() const;

  /// The first symbol of that name, or null.
  const sorvel::graph::Symbol* symbol(std::string_view name) const;

  /// Whether the user wrote it: it is neither synthetic nor the binding of a bound.
  bool is_own(const sorvel::graph::Symbol& symbol) const;
};

/// The text of a file, or of standard input for "-".
Result<std::string> source(const std::string& path);

/// Opens a document for a verb that needs it sound. On any fault, prints it and gives nothing.
std::optional<Document> open_sound(const std::string& path);

/// Has `evaluator` compute a large value on a kernel of `engine`, as a run does, so that what a
/// run seeds within the step ceiling is seeded within it wherever the document is opened. Gives
/// the cache of compiled nodes that answers for it.
std::shared_ptr<sorvel_jit::nodes::Nodes> compute_on_kernels(
    const Document& document, sorvel::strategy::Engine engine,
    sorvel_eval::eval::Evaluator& evaluator);

/// Describes the document to `evaluator` and seeds its ports. Prints each failure, and says whether
/// there was none.
bool seed(const Document& document, sorvel_eval::eval::Evaluator& evaluator);

/// Has styled output take its colours from the document's `theme`. Only the first call counts.
void set_theme(const Document& document, sorvel_eval::eval::Evaluator& evaluator);

}  // namespace sorvel_cli::document
