// The lowering of calls. Each family of builtins keeps a table of the names that it lowers.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel/kernel/lower/lowerer.h"

namespace sorvel::kernel::lower {

/// A constructor or a builtin, whose arguments are lowered already.
Result<> call(Lowering& lowering, NodeId node, const Op::Call& op);

struct Call {
  NodeId node;
  std::string_view name;
  std::span<const NodeId> args;
};

struct Builtin {
  std::string_view name;
  void (*lower)(Lowering& lowering, const Call& call);
};

std::span<const Builtin> mathematics_builtins();
std::span<const Builtin> integer_builtins();
std::span<const Builtin> reduction_builtins();
std::span<const Builtin> structure_builtins();
std::span<const Builtin> linear_algebra_builtins();
std::span<const Builtin> color_builtins();

}  // namespace sorvel::kernel::lower
