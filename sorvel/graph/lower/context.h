// What every part of one elaboration's lowering shares: the graph that it interns into, the
// documents whose names it reads, the faults that it reports, and where in the text it stands.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "sorvel/graph/graph.h"
#include "sorvel/graph/scope/marks.h"
#include "sorvel/graph/scope/scope.h"
#include "sorvel/graph/workspace/workspace.h"
#include "sorvel/syntax/ast.h"

namespace sorvel::graph::lower {

using scope::Scope;
using workspace::DocumentIndex;

/// Counts from 1, in the document that is being lowered.
using Line = std::size_t;

using Nodes = std::vector<NodeId>;
using Exprs = std::span<const ast::ExprPointer>;
using Configs = std::span<const scope::ConfigLink>;
/// The sum that each node is known to hold, where one is.
using Sums = std::unordered_map<NodeId, std::optional<value::Elem>>;

/// A call outside every function, which the body being lowered serves.
struct Served {
  DocumentIndex doc;
  Line line;
  std::string words;  ///< "in the call `f(true)` on line 2"
};

/// An expression that a document outside the standard library writes, as a message quotes it.
struct Quote {
  DocumentIndex doc;
  Line line;
  std::string_view text;
  bool in_body;  ///< Inside a function's body, so that the call it serves is named beside it.
};

struct Context {
  /// `docs` has one context for each document of `workspace`, in its order.
  Context(Graph& graph, const workspace::Workspace& workspace, std::vector<scope::DocCtx> docs)
      : graph(graph), workspace(workspace), docs(std::move(docs)) {}

  const scope::DocCtx& root() const { return docs[workspace::root_doc]; }
  const scope::DocCtx& current() const { return docs[doc]; }

  /// Reports a fault on `line` of the current document, and names the call that the body being
  /// lowered serves where that stands on another line.
  void diag(Line line, std::string_view message);
  template <class First, class... Rest>
  void diag(Line line, base::Template<First, Rest...> text, const First& first,
            const Rest&... rest) {
    diag(line, base::format(text, first, rest...));
  }

  NodeId intern(Op op) { return graph.intern(std::move(op)); }
  NodeId refused() { return intern(Op::Refused{}); }
  /// Reports a fault, and answers the node that stands for its expression.
  NodeId refuse(Line line, std::string_view message);
  template <class First, class... Rest>
  NodeId refuse(Line line, base::Template<First, Rest...> text, const First& first,
                const Rest&... rest) {
    return refuse(line, base::format(text, first, rest...));
  }
  /// Records where `node` is written, and the text of `written` if the document kept it, unless
  /// the node's site is known already; and answers it. A node of the standard library's own code
  /// is recorded where the user's call into it stands, and quotes that call.
  NodeId note_line(NodeId node, Line line, const ast::Expr* written = nullptr);
  /// The text of `expr` as the current document writes it, where that was short enough to keep.
  std::optional<std::string_view> written(const ast::Expr& expr) const;
  /// `expr` on `line` as a message would quote it; `quoting` where the current document is the
  /// standard library or did not keep the text.
  std::optional<Quote> quote(const ast::Expr& expr, Line line, bool in_body) const;
  /// Whether the current document is one of the standard library's.
  bool in_library() const;
  /// The declaration of the port `name`, or null. Only the root declares ports.
  const ast::Item* port_item(std::string_view name) const;

  Graph& graph;
  const workspace::Workspace& workspace;
  std::vector<scope::DocCtx> docs;
  std::vector<ast::Diag> diags;

  /// Whose names are read, and whose lines are reported.
  DocumentIndex doc = workspace::root_doc;
  /// The binders around the expression being lowered; the next one takes this slot.
  SlotNumber depth = 0;
  /// The levels of every recursion here together: a chain of names or calls nests as brackets do.
  std::size_t nesting = 0;
  /// The sum that a binder's slot holds, while the body of its comprehension is being lowered.
  Sums slot_sums;
  /// The innermost expression around the one being lowered that a message can quote.
  std::optional<Quote> quoting;
  /// While a function's body is lowered, the call outside every function that it serves.
  std::optional<Served> called;
  /// The symbol of the binding whose value is being lowered.
  std::string binding;

 private:
  /// Reports a fault on `line` of `at`, with the call that the body being lowered serves.
  void place(DocumentIndex at, Line line, std::string_view message);
};

}  // namespace sorvel::graph::lower
