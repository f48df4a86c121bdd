// A builtin as a kernel lowers it. Each family of builtins keeps a table of those that it lowers,
// and the table of every builtin says in which family its lowering lies.
#pragma once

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

struct BuiltinLowering {
  builtins::BuiltinId id;
  void (*lower)(Lowering& lowering, const CallNode& call);
};

}  // namespace sorvel::kernel::lower
