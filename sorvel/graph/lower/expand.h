// A function has no node of its own: each call lowers its body anew, under that call's arguments.
//
// Expansions are not memoised. Equal calls share their nodes anyway, but each call must give its
// `state` locals new serials, and number its binders from the depth at which it stands.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "sorvel/graph/lower/call.h"
#include "sorvel/graph/lower/context.h"

namespace sorvel::graph::lower {

struct Lowerer;

/// A function of a document.
struct Function {
  DocumentIndex doc;
  const ast::Item* item;

  const ast::ItemKind::Function& signature() const {
    return std::get<ast::ItemKind::Function>(item->kind.form);
  }
};

/// A function's body, or one of its defaults, while it is being lowered.
struct Expansion {
  DocumentIndex doc;
  const ast::Expr* expr;
  bool operator==(const Expansion&) const = default;
};

/// What a call gives one parameter.
struct Argument {
  NodeId node;
  bool held = true;  ///< To the parameter's stated type. A derivative's mark is not.
};

using Arguments = std::vector<std::optional<Argument>>;

class Expander {
 public:
  Expander(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  NodeId expand(Function function, const WrittenCall& call);
  /// One entry for each parameter, or none when the call is refused.
  std::optional<Arguments> lower_arguments(Function function, const WrittenCall& call);
  /// Binds the parameters and the configuration keys, and lowers the body under them.
  NodeId apply(Function function, const Arguments& arguments, const WrittenCall& call);

 private:
  bool bind_parameters(Function function, const Arguments& arguments, Scope& body, Line line);
  bool bind_config(Function function, const WrittenCall& call, Scope& body);
  /// Reports a call on `line` that needs `part` of `function` while that is being lowered.
  bool recurses(Function function, const ast::Expr& part, Line line);
  NodeId lower_part(Function function, const ast::Expr& part, const Scope& body);

  Lowerer& lowerer_;
  Context& context_;
  std::vector<Expansion> expanding_;
};

}  // namespace sorvel::graph::lower
