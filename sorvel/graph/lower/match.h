// Sums: building a variant, and reading one with `match`, which becomes a chain of conditionals on
// its tag. And the conditional on `none`, whose other branch knows that its operand is present.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sorvel/graph/lower/context.h"

namespace sorvel::graph::lower {

struct Lowerer;

class Matches {
 public:
  Matches(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  NodeId lower_match(const ast::Expr::Match& match, const Scope& scope, Line line);
  NodeId lower_variant(const ast::Expr::VariantCall& call, const Scope& scope, Line line);
  /// A conditional whose else-branch, after `x == none`, reads `x` as present.
  NodeId guarded_if(NodeId condition, NodeId then_branch, NodeId else_branch);
  /// `if tested == none then if_none else otherwise`.
  NodeId unless_none(NodeId tested, NodeId if_none, NodeId otherwise);

 private:
  Result<value::Elem> scrutinee_sum(const ast::Expr& written, NodeId scrutinee);
  /// The position of each arm's variant; none when the arms do not fit the sum.
  std::optional<std::vector<std::size_t>> check_arms(const ast::Expr::Match& match,
                                                     const value::Elem& sum, Line line);
  /// `generic` names the generic sum whose lowest instance `sum` is, or is empty.
  NodeId build_variant(const value::Elem& sum, std::string_view head,
                       std::span<const ast::NamedExpr> arguments, const Scope& scope, Line line,
                       std::string_view generic = {});

  Lowerer& lowerer_;
  Context& context_;
};

}  // namespace sorvel::graph::lower
