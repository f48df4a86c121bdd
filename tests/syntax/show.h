// Writes syntax trees as short bracketed texts, so that a test can state a whole tree on one line.
#pragma once

#include <string>
#include <string_view>

#include "sorvel/syntax/ast.h"

namespace sorvel::ast {

/// `(+ a (f 1))`; a line mark is `@2:` before what it wraps.
std::string show(const ExprPointer& expr);

/// One line for each part of the document, without its diagnostics.
std::string show(const Document& document);

}  // namespace sorvel::ast
