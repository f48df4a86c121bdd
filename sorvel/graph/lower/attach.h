// `view with control`. The controls of one host must not compete, and a chain may choose them with
// `if` or by an index, so every combination of its choices is checked.
#pragma once

#include <span>

#include "sorvel/graph/lower/context.h"

namespace sorvel::graph::lower {

struct Lowerer;

class Attachments {
 public:
  Attachments(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  /// The host `target` with the controls of a `with` chain.
  NodeId attach(NodeId target, std::span<const ast::Expr* const> controls, const Scope& scope,
                Line line);

 private:
  Lowerer& lowerer_;
  Context& context_;
};

}  // namespace sorvel::graph::lower
