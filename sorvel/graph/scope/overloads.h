// Matches the arguments that a call writes against the signatures of its callee.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sorvel/graph/function_table.h"
#include "sorvel/graph/scope/scope.h"
#include "sorvel/syntax/ast.h"

namespace sorvel::graph::scope {

/// The parameters of an item that defines a function.
std::span<const ast::ParamAst> params_of(const ast::Item& function);

/// Whether a payload can fill the last of `params`: its default is a List literal.
bool takes_payload(std::span<const ast::ParamAst> params);

/// Of the functions of one name, the one with the fewest parameters that a call fits. A lone
/// function is chosen whatever the call writes, since binding its parameters words the fault
/// better.
Result<const ast::Item*> select_overload(Definitions functions, std::size_t arguments,
                                         bool payload);

/// The first of `functions` that has exactly this many parameters, or null.
const ast::Item* function_of_arity(Definitions functions, std::size_t parameters);

/// Refuses a count of arguments that no row takes, and a literal of the wrong sort.
Result<> check_builtin(const kernel::table::FnSig& signature,
                       std::span<const ast::ExprPointer> arguments);

/// "`f` takes 2 or 3 arguments — this call fills 1", where `accepted` is "2 or 3".
std::string wrong_argument_count(std::string_view name, std::string_view accepted,
                                 std::size_t filled);

}  // namespace sorvel::graph::scope
