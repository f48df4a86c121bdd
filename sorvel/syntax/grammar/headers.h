// The expressions that open with a header (folds, `match`, comprehensions), and the patterns that
// headers and locals bind.
#pragma once

#include "sorvel/syntax/grammar/shapes.h"

namespace sorvel::grammar {

/// Adds these rules to `defs`, in the order in which they are tried.
void add_headers(Defs& defs);

}  // namespace sorvel::grammar
