// Lowers the syntax trees of a workspace into nodes of one graph.
//
// Lowering is lazy: a definition is lowered when its name is first read, and a function at each of
// its calls. It never stops. A fault is reported, its expression becomes `Op::Refused`, and
// whatever reads that node says nothing more, so that one elaboration reports every fault once.
//
// Operands are lowered strictly from left to right, because node ids, the serials of `state` locals
// and the order of diagnostics all show. C++ leaves the order of a call's arguments open, so each
// operand is lowered in a statement of its own, or inside braces.
#pragma once

#include <vector>

#include "sorvel/graph/lower/attach.h"
#include "sorvel/graph/lower/call.h"
#include "sorvel/graph/lower/comprehension.h"
#include "sorvel/graph/lower/config.h"
#include "sorvel/graph/lower/context.h"
#include "sorvel/graph/lower/controls.h"
#include "sorvel/graph/lower/derivative.h"
#include "sorvel/graph/lower/expand.h"
#include "sorvel/graph/lower/expr.h"
#include "sorvel/graph/lower/fibers.h"
#include "sorvel/graph/lower/fold.h"
#include "sorvel/graph/lower/hold.h"
#include "sorvel/graph/lower/holes.h"
#include "sorvel/graph/lower/locals.h"
#include "sorvel/graph/lower/match.h"
#include "sorvel/graph/lower/node_queries.h"
#include "sorvel/graph/lower/patterns.h"
#include "sorvel/graph/lower/prototypes.h"
#include "sorvel/graph/lower/resolve.h"
#include "sorvel/graph/lower/templates.h"
#include "sorvel/graph/lower/view.h"

namespace sorvel::graph::lower {

/// One elaboration's lowering: the context that it shares, and a part for each form of the text.
/// The forms nest in one another, so each part reaches the others through the whole.
struct Lowerer {
  /// `docs` has one context for each document of `workspace`, in its order.
  Lowerer(Graph& graph, const workspace::Workspace& workspace, std::vector<scope::DocCtx> docs)
      : context(graph, workspace, std::move(docs)) {}
  Lowerer(const Lowerer&) = delete;
  Lowerer& operator=(const Lowerer&) = delete;

  /// The node of `expr`, which is recorded as written on `line` unless it has a site already.
  NodeId lower(const ast::Expr& expr, const Scope& scope, Line line);
  /// As `lower`, for an expression that the lowering made and that the document writes as
  /// `written`, so that messages quote that.
  NodeId lower_as(const ast::Expr& expr, const ast::Expr& written, const Scope& scope, Line line);
  Nodes lower_each(Exprs exprs, const Scope& scope, Line line);

  /// `lower_as` in two halves, for a walk that lowers the links of a chain by a loop rather than
  /// by a call each: `enter` quotes `written` while its parts are lowered, and `leave` records the
  /// node made of them and quotes again what was quoted before.
  struct Entered {
    const ast::Expr* written;
    Line line;
    bool own_words;
    std::optional<Quote> quoting;  ///< What was quoted before.
  };
  Entered enter(const ast::Expr& written, Line line);
  NodeId leave(const Entered& entered, NodeId node);

  /// Lowers an expression that `doc` wrote, and that therefore reads its names.
  NodeId lower_in(DocumentIndex doc, const ast::Expr& expr, const Scope& scope, Line line);
  /// The one item of `body`, under its locals.
  NodeId lower_body(const ast::Body& body, const Scope& scope, Line line);

  Context context;
  Resolver resolver{*this, context};
  Holes holes{*this, context};
  Expressions expressions{*this, context};
  Templates templates{*this, context};
  Calls calls{*this, context};
  Expander expander{*this, context};
  Derivatives derivatives{*this, context};
  Holds holds{*this, context};
  ViewCalls view_calls{*this, context};
  Configurations configurations{*this, context};
  Controls controls{*this, context};
  Attachments attachments{*this, context};
  Fibers fibers{*this, context};
  Prototypes prototypes{*this, context};
  NodeQueries queries{*this, context};
  Patterns patterns{*this, context};
  Matches matches{*this, context};
  Comprehensions comprehensions{*this, context};
  Folds folds{*this, context};
  BodyLocals locals{*this, context};
};

}  // namespace sorvel::graph::lower
