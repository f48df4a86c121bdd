// The locals of a body. Like top-level items they may stand in any order, and are lowered each
// after those that it reads.
#pragma once

#include <cstdint>
#include <span>

#include "sorvel/graph/lower/context.h"

namespace sorvel::graph::lower {

struct Lowerer;

class BodyLocals {
 public:
  BodyLocals(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  /// A frame inside `scope` that holds the locals of a body which begins on `line`.
  Scope frame(std::span<const ast::Local> locals, const Scope& scope, Line line);

 private:
  void check_local_names(std::span<const ast::Local> locals, const Scope& scope, Line line);
  void lower_local(const ast::Local& local, Scope& scope, Line line);
  void check_state_initial(const ast::Local& local, NodeId initial, const Scope& scope, Line line);

  Lowerer& lowerer_;
  Context& context_;
  std::uint64_t state_serial_ = 0;
};

}  // namespace sorvel::graph::lower
