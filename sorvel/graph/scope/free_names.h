// The names that an expression reads from its surroundings.
#pragma once

#include <string_view>
#include <vector>

#include "sorvel/syntax/ast.h"

namespace sorvel::graph::scope {

/// In reading order and with repeats, the names of called functions included, as views into `expr`.
/// What a header or a `match` arm binds is left out; what a nested body's locals bind is not.
std::vector<std::string_view> free_names(const ast::Expr& expr);

}  // namespace sorvel::graph::scope
