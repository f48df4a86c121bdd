// The postfix forms that are read off an expression before it is lowered: the absence mark `?`,
// and the configurations, payload and controls that follow a call's head.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "sorvel/syntax/ast.h"

namespace sorvel::graph::scope {

/// The guard that the first mark of an expression abbreviates, over the operand that carries it.
struct Guard {
  ast::ExprPointer operand;
  /// Reads the operand by the stand-in name alone, so that the operand is lowered once however
  /// many marks it holds itself: `u[0]?[1]?[2]` guards a guard.
  ast::ExprPointer guard;
};

/// None when `expr` has no mark in a place that takes one. `f(x?, y?)` gives `if s == none then
/// none else f(s, y?)`, for `x` and the stand-in name `s`.
std::optional<Guard> mark_guard(const ast::Expr& expr, const ast::ExprPointer& stand_in);

/// One `: config`, and the line on which it stands.
struct ConfigLink {
  const ast::Expr* config;
  std::size_t line;
};

/// The configurations of a header, which all count as standing on its line.
std::vector<ConfigLink> links_on(std::size_t line, std::span<const ast::ExprPointer> configs);

/// `core : config { payload } with control`, taken apart. It points into the peeled expression.
struct Zone {
  const ast::Expr* core;                   ///< Without a line mark.
  std::optional<std::size_t> line;         ///< Of the innermost line mark.
  std::vector<ConfigLink> configs;         ///< In source order.
  const ast::Body* payload = nullptr;      ///< Of several, the outermost.
  std::vector<const ast::Expr*> controls;  ///< In source order.
};

Zone peel(const ast::Expr& expr);

}  // namespace sorvel::graph::scope
