// The bracketed forms: sites, products, lists, Maps, and bodies with their items.
#pragma once

#include "sorvel/syntax/grammar/shapes.h"

namespace sorvel::grammar {

/// Adds these rules to `defs`, in the order in which they are tried.
void add_braces(Defs& defs);

}  // namespace sorvel::grammar
