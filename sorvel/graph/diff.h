// Symbolic differentiation, in forward mode. A derivative is built of ordinary nodes of the same
// graph, so that every engine computes it like any other expression.
#pragma once

#include <string_view>

#include "base/result.h"
#include "sorvel/graph/graph.h"

namespace sorvel::graph::diff {

/// What has a derivative. It ends every refusal of something that has none.
inline constexpr std::string_view roster =
    "the roster (spec §9): + - * / ^ @, sin cos tan asin acos atan atan2, exp log log10 sqrt, abs "
    "clamp if, sum mean, dft idft, dot norm, vec complex, a declared product's constructor and the "
    "fiber subscript, reshape flatten transpose swapaxes concat append, lists and slicing; a "
    "comparison decides a Bool and carries no tangent, and a loaded value inside a marked body "
    "contributes zero by the mark-free rule";

/// The derivative of `node` with respect to the leaf `wrt`, or the first refusal among its
/// operands. Whatever does not read `wrt` is a constant, and needs no rule.
Result<NodeId> differentiate(Graph& graph, NodeId node, NodeId wrt);

}  // namespace sorvel::graph::diff
