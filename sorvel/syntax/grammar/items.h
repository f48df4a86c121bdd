// A document's lines: `use`, modules, ports, fibers, bindings, functions and update blocks.
#pragma once

#include "sorvel/syntax/grammar/shapes.h"

namespace sorvel::grammar {

/// Adds these rules to `defs`, in the order in which they are tried.
void add_items(Defs& defs);

}  // namespace sorvel::grammar
