// The one door through which source text becomes syntax. Safe to call from any thread.
// (An editor, which also wants the concrete tree, enters through "sorvel/syntax/concrete.h".)
#pragma once

#include <string_view>

#include "base/result.h"
#include "sorvel/syntax/ast.h"

namespace sorvel::parser {

/// Never fails: an item that does not parse is left out, with a diagnostic in the document.
ast::Document parse_document(std::string_view text);

/// One expression, or its first diagnostic. Lines and spans count in `text` without the white space
/// around it, and an expression that begins on line 1 carries no `Expr::Line` mark.
Result<ast::ExprPointer, ast::Diag> parse_expr(std::string_view text);

}  // namespace sorvel::parser
