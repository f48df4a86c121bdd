// `fold` and `reduce`. The seed, the driver and the configuration stand outside the recurrence; the
// guard and the body read its accumulator and its element.
#pragma once

#include "sorvel/graph/lower/context.h"

namespace sorvel::graph::lower {

struct Lowerer;

class Folds {
 public:
  Folds(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  NodeId lower_fold(const ast::FoldAst& fold, const Scope& scope, Line line);

 private:
  Lowerer& lowerer_;
  Context& context_;
};

}  // namespace sorvel::graph::lower
