#include "sorvel/graph/lower/templates.h"

#include "sorvel/graph/lower/lowerer.h"

namespace sorvel::graph::lower {
namespace {

using ast::Expr;
using ast::make_expr;

/// `{e:.3sci}` as `str(e) : { digits: 3, notation: "sci" }`.
ast::ExprPointer display_call(const ast::Piece::Hole& hole, Line line) {
  ast::ExprPointer call = make_expr(Expr::Call{"str", {hole.expr}});
  if (!hole.format) return call;

  Expr::Map config;
  if (hole.format->digits)
    config.entries.push_back({"digits", make_expr(Expr::Int{*hole.format->digits})});
  if (hole.format->notation) {
    const char* word = hole.format->notation == ast::Notation::Sci ? "sci" : "eng";
    config.entries.push_back({"notation", make_expr(Expr::String{word})});
  }
  return make_expr(Expr::Config{call, make_expr(std::move(config)), line});
}

}  // namespace

/// The joins are made of nodes and not of syntax, which would be as deep as the literal is long.
NodeId Templates::template_join(const ast::Expr& literal, std::span<const ast::Piece> pieces,
                                const Scope& scope, Line line) {
  std::optional<NodeId> joined;
  for (const ast::Piece& piece : pieces) {
    const auto* chunk = piece.as<ast::Piece::Text>();
    if (chunk && chunk->text.empty()) continue;
    ast::ExprPointer expr = chunk ? make_expr(Expr::String{chunk->text})
                                  : display_call(*piece.as<ast::Piece::Hole>(), line);
    NodeId node =
        chunk ? lowerer_.lower(*expr, scope, line) : lowerer_.lower_as(*expr, literal, scope, line);
    joined = joined ? context_.note_line(context_.intern(Op::Join{*joined, node}), line) : node;
  }
  return joined ? *joined : context_.intern(Op::Str{});
}

}  // namespace sorvel::graph::lower
