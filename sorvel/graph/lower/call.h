// Takes a call apart, and decides what its head names.
#pragma once

#include <optional>
#include <string_view>

#include "sorvel/graph/lower/context.h"

namespace sorvel::graph::lower {

struct Lowerer;

/// A call as it is written: `name(arguments) : configs { payload }`.
struct WrittenCall {
  std::string_view name;
  Exprs arguments = {};
  Configs configs = {};
  const ast::Body* payload = nullptr;
  /// The payload's locals, when they are lowered already because the call's controls read them.
  const Scope* zone = nullptr;
  const Scope& scope;
  Line line;

  bool is_positional() const { return configs.empty() && !payload; }
};

/// The items that a call's head names, and their document.
struct Callee {
  DocumentIndex doc;
  std::string_view name;
  scope::Definitions items;  ///< Empty for an import that its document has dropped.
  Line blame;                ///< The call's, where it is reported that it cannot be called.
};

class Calls {
 public:
  Calls(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  /// Lowers a call, a configuration, a payload or a `with`, whichever is outermost.
  NodeId lower_zone(const ast::Expr& expr, const Scope& scope, Line line);
  /// None when no document defines `name`.
  Result<std::optional<Callee>> find_callee(std::string_view name, Line line) const;
  NodeId refuse_local_call(std::string_view name, Line line);
  NodeId refuse_uncallable(const Callee& callee);
  NodeId refuse_unknown_function(std::string_view name, Line line);

 private:
  NodeId lower_call(const WrittenCall& call);
  NodeId call_definition(const Callee& callee, WrittenCall call);
  NodeId call_builtin(const WrittenCall& call);
  NodeId construct(const ast::ItemKind::Fiber& fiber, const WrittenCall& call);

  Lowerer& lowerer_;
  Context& context_;
};

}  // namespace sorvel::graph::lower
