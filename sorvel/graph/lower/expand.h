// A function has no node of its own: each call lowers its body anew, under that call's arguments.
//
// Expansions are not memoised. Equal calls share their nodes anyway, but each call must give its
// `state` locals new serials, and number its binders from the depth at which it stands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

/// An argument that a document's own text gives, outside every function, to the expansion under
/// way: a refusal that a function's body meets about what that argument holds names this call.
struct CallerArgument {
  DocumentIndex doc;
  Line line;
  std::string_view function;
  std::optional<std::string_view> written;  ///< The argument as the call writes it.
};

class Expander {
 public:
  Expander(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  NodeId expand(Function function, const WrittenCall& call);
  /// One entry for each parameter, or none when the call is refused.
  std::optional<Arguments> lower_arguments(Function function, const WrittenCall& call);
  /// Binds the parameters and the configuration keys, and lowers the body under them.
  NodeId apply(Function function, const Arguments& arguments, const WrittenCall& call);
  /// Whether a part of a function is being lowered.
  bool expanding() const { return !expanding_.empty(); }
  /// Where the call outside every function gave `node`, through any holds; none when the
  /// expansion under way did not start from such a call, or it gave no such argument.
  std::optional<CallerArgument> caller_argument(NodeId node) const;

 private:
  bool bind_parameters(Function function, const Arguments& arguments, Scope& body, Line line);
  bool bind_config(Function function, const WrittenCall& call, Scope& body);
  /// Reports a call on `line` that needs `part` of `function` while that is being lowered.
  bool recurses(Function function, const ast::Expr& part, Line line);
  NodeId lower_part(Function function, const ast::Expr& part, const Scope& body);
  /// How a message names `call`, which stands outside every function.
  std::optional<Served> served_call(const WrittenCall& call) const;

  /// The call outside every function from which the expansion under way started.
  struct OuterCall {
    DocumentIndex doc;
    const WrittenCall* call;
    const Arguments* arguments;
  };

  Lowerer& lowerer_;
  Context& context_;
  std::vector<Expansion> expanding_;
  std::optional<OuterCall> outer_;
};

}  // namespace sorvel::graph::lower
