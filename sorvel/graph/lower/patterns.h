// A pattern binds each of its names to a node that reads one part of a value. Patterns are walked
// as deep as the syntax tree is high, which the parser bounds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sorvel/graph/lower/context.h"

namespace sorvel::graph::lower {

struct Lowerer;

/// Whether a pattern's value may be `none`, and every name that it binds then too.
enum class Absence : bool { Excluded, Flows };

class Patterns {
 public:
  Patterns(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  void bind_pattern(const ast::Pattern& pattern, NodeId value, Absence absence, Scope& scope,
                    Line line);
  /// As `bind_pattern`; under a stated type, `(a, b)` takes the components of that fiber.
  void bind_stated(const ast::Pattern& pattern, const std::optional<ast::ProtoAst>& stated,
                   NodeId value, Absence absence, Scope& scope, Line line);
  bool check_ctor_arity(const ast::ConstructorHead& head, Line line);
  NodeId read_part(NodeId whole, const ast::Read& read);

 private:
  /// The component names that a tuple of `count` patterns reads; empty when it reads positions.
  std::vector<std::string> positional(std::size_t count, const ast::TypeAst& stated, Line line);
  void bind_part(const ast::Pattern& part, NodeId whole, const ast::Read& read, Absence absence,
                 Scope& scope, Line line);

  Lowerer& lowerer_;
  Context& context_;
};

}  // namespace sorvel::graph::lower
