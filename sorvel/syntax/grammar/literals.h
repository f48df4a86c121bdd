// The tokens: tagged literals and their pieces, names, numbers and strings.
#pragma once

#include "sorvel/syntax/grammar/shapes.h"

namespace sorvel::grammar {

/// Adds these rules to `defs`, in the order in which they are tried.
void add_literals(Defs& defs);

}  // namespace sorvel::grammar
