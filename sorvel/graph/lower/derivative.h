// `f'(x)` and `f(:x, y)`: the function is lowered over a fresh leaf for each marked argument, that
// value is differentiated, and the arguments then take the places of the leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "sorvel/graph/lower/call.h"
#include "sorvel/graph/lower/context.h"
#include "sorvel/graph/lower/expand.h"

namespace sorvel::graph::lower {

struct Lowerer;

/// A marked argument: the leaf that stands for it, and how often to differentiate.
struct Mark {
  NodeId leaf;
  NodeId argument;
  std::size_t order;
};

class Derivatives {
 public:
  Derivatives(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  NodeId lower_deriv(const ast::Expr::PrimedCall& primed, const Scope& scope, Line line);

 private:
  NodeId expand_deriv(Function function, const WrittenCall& call,
                      std::span<const std::size_t> orders);
  NodeId builtin_deriv(const WrittenCall& call, std::span<const std::size_t> orders);
  Mark fresh_mark(NodeId argument, std::size_t order);
  NodeId deriv_walk(NodeId value, std::span<const Mark> marks, const WrittenCall& call);

  Lowerer& lowerer_;
  Context& context_;
  std::uint64_t mark_serial_ = 0;
};

}  // namespace sorvel::graph::lower
