// A builtin as a kernel lowers it. Each family of builtins keeps a table of the names that it
// lowers.
#pragma once

#include <span>
#include <string_view>

#include "sorvel/kernel/lower/lowering.h"

namespace sorvel::kernel::lower {

struct Call {
  NodeId node;
  std::string_view name;
  std::span<const NodeId> args;
};

struct Builtin {
  std::string_view name;
  void (*lower)(Lowering& lowering, const Call& call);
};

}  // namespace sorvel::kernel::lower
