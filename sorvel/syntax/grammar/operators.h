// The expression: its operand forms, and the table of every operator.
#pragma once

#include "sorvel/syntax/grammar/shapes.h"

namespace sorvel::grammar {

/// Adds these rules to `defs`, in the order in which they are tried.
void add_operators(Defs& defs);

}  // namespace sorvel::grammar
