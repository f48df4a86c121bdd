// The one statement of the language's syntax. The parser interprets this value, and the editor
// grammars are printed from it.
#pragma once

#include "norlith/rule.h"

namespace sorvel::grammar {

/// Built on first use, from any thread, and never changed or destroyed.
const norlith::rule::Grammar& grammar();

}  // namespace sorvel::grammar
