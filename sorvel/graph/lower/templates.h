// A tagged literal lowers to what the same text written with `<>` and `str` lowers to.
#pragma once

#include <span>

#include "sorvel/graph/lower/context.h"

namespace sorvel::graph::lower {

struct Lowerer;

class Templates {
 public:
  Templates(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  /// The pieces of `literal`, whose text messages quote for a hole that fails.
  NodeId template_join(const ast::Expr& literal, std::span<const ast::Piece> pieces,
                       const Scope& scope, Line line);

 private:
  Lowerer& lowerer_;
  Context& context_;
};

}  // namespace sorvel::graph::lower
