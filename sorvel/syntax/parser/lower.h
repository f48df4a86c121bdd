// Lowers the concrete tree to the syntax tree, through a part for each family of forms. The forms
// nest in one another, so each part reaches the others through the whole.
#pragma once

#include <cstddef>

#include "sorvel/syntax/parser/bodies.h"
#include "sorvel/syntax/parser/calls.h"
#include "sorvel/syntax/parser/context.h"
#include "sorvel/syntax/parser/expr.h"
#include "sorvel/syntax/parser/items.h"
#include "sorvel/syntax/parser/literals.h"
#include "sorvel/syntax/parser/patterns.h"
#include "sorvel/syntax/parser/types.h"

namespace sorvel::parser {

struct Lower {
  /// `line` is the line on which an expression needs no `Expr::Line` mark.
  Lower(const norlith::tree::LineTable& lines, std::size_t line) : context(lines, line) {}
  Lower(const Lower&) = delete;
  Lower& operator=(const Lower&) = delete;

  ReaderContext context;
  ItemReader items{*this, context};
  TypeReader types{context};
  ExpressionReader expressions{*this, context};
  LiteralReader literals{*this, context};
  CallReader calls{*this, context};
  BodyReader bodies{*this, context};
  PatternReader patterns{*this, context};
};

}  // namespace sorvel::parser
