// The fiber that an arithmetic operator yields.
#pragma once

#include <optional>

#include "sorvel/graph/op.h"
#include "sorvel/value/elem.h"

namespace sorvel::graph::kind {

/// The fiber of `a code b`, for an arithmetic operator.
std::optional<value::Elem> arith_elem(BinOp code, const value::Elem& a, const value::Elem& b);

/// The part of `arith_elem` for fibers that are not both plain numbers, positions aside.
std::optional<value::Elem> fibered_bin(BinOp code, const value::Elem& a, const value::Elem& b);

}  // namespace sorvel::graph::kind
