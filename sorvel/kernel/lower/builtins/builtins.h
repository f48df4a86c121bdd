// The lowering of calls. Each family of builtins keeps a table of those that it lowers, and
// the table of every builtin says in which family its lowering lies.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel/graph/builtin_id.h"
#include "sorvel/kernel/lower/lowerer.h"

namespace sorvel::kernel::lower {

/// A constructor or a builtin, whose arguments are lowered already.
Result<> call(Lo& lo, NodeId node, const Op::Call& op);

struct Call {
  NodeId node;
  builtins::BuiltinId builtin;
  std::string_view name;
  std::span<const NodeId> args;
};

struct BuiltinLowering {
  builtins::BuiltinId id;
  void (*lower)(Lo& lo, const Call& call);
};

std::span<const BuiltinLowering> mathematics_builtins();
std::span<const BuiltinLowering> integer_builtins();
std::span<const BuiltinLowering> reduction_builtins();
std::span<const BuiltinLowering> structure_builtins();
std::span<const BuiltinLowering> linear_algebra_builtins();
std::span<const BuiltinLowering> color_builtins();

}  // namespace sorvel::kernel::lower
