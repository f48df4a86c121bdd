// Calls and their arguments, subscripts, and what follows a configuration's colon.
#pragma once

#include "sorvel/syntax/grammar/shapes.h"

namespace sorvel::grammar {

/// Adds these rules to `defs`, in the order in which they are tried.
void add_calls(Defs& defs);

}  // namespace sorvel::grammar
