// What a port, a binding or a parameter may state: a fiber, and beyond that a protocol, a view
// kind, a List, a Map or an array.
#pragma once

#include <span>

#include "sorvel/graph/lower/context.h"

namespace sorvel::graph::lower {

struct Lowerer;

class Prototypes {
 public:
  Prototypes(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  /// Reports the faulty parameter types of functions, called or not.
  void check_annotations(DocumentIndex doc);
  /// What a written type means where a value is stated, which may be more than a fiber.
  Result<fit::Proto> resolve_proto(const ast::TypeAst& type);

 private:
  Result<fit::Proto> resolve_list(const ast::TypeAst& type, std::span<const ast::TypeArg> args);
  Result<fit::Proto> resolve_map(const ast::TypeAst& type, std::span<const ast::TypeArg> args);
  Result<fit::Proto> resolve_array(const ast::TypeAst& type, std::span<const ast::TypeArg> args);

  Lowerer& lowerer_;
  Context& context_;
};

}  // namespace sorvel::graph::lower
