// A builtin as a kernel lowers it. Each family of builtins keeps a table of those that it lowers,
// and the table of every builtin says in which family its lowering lies.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "sorvel/graph/builtin_id.h"
#include "sorvel/kernel/lower/lowering.h"

namespace sorvel::kernel::lower {

struct CallNode {
  NodeId node;
  builtins::BuiltinId builtin;
  std::string_view name;
  std::span<const NodeId> args;
};

using LowerCall = void (*)(Lowering& lowering, const CallNode& call);

struct BuiltinLowering {
  builtins::BuiltinId id;
  LowerCall lower;
};

/// A family's lowerings at the ids of its builtins, and null at the others.
using FamilyLowerings = std::array<LowerCall, builtins::builtin_count>;

}  // namespace sorvel::kernel::lower
