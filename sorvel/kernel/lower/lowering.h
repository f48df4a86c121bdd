// One unit's lowering: what its parts share, and the parts on which every node's lowering is built.
//
// A kernel computes both arms of an `if`, so a node also runs where the document does not read it.
// There its guard is false: it must not fail, and it must stay inside its planes, but its value may
// be anything. One invariant holds even so: a field's count is the volume of its box, and each of
// its planes holds that many samples.
#pragma once

#include <unordered_map>
#include <utility>

#include "sorvel/kernel/lower/bindings.h"
#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/context.h"
#include "sorvel/kernel/lower/emitter.h"
#include "sorvel/kernel/lower/guards.h"
#include "sorvel/kernel/lower/node_values.h"

namespace sorvel::kernel::lower {

/// A node's lowering reads its operands and the graph through the context, builds expressions,
/// writes statements, binds values and guards its checks each through a part of its own. The parts
/// hold one another, so the whole stays where it is built.
struct Lowering {
  /// The unit's ports are complete. `port_fed` gives the slot of each cut.
  Lowering(Unit& unit, kinds::Kinds& kinds, std::unordered_map<NodeId, Slot> port_fed = {})
      : context(unit, kinds, std::move(port_fed)) {}
  Lowering(const Lowering&) = delete;
  Lowering& operator=(const Lowering&) = delete;

  Context context;
  Builder build{context.unit};
  Emitter emitter{build};
  Bindings bindings{emitter};
  Guards guards{build, emitter, bindings};
  NodeValues values{context, build, emitter, bindings};
};

}  // namespace sorvel::kernel::lower
