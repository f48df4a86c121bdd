// The one word by which tables and messages name an operation.
#pragma once

#include <string>

#include "sorvel/graph/op.h"

namespace sorvel_eval::spell {

/// `literal`, `+`, `if`, `re of`, or the name that a call or a view calls.
std::string head(const sorvel::graph::Op& op);

}  // namespace sorvel_eval::spell
