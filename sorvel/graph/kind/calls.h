// The kind rules of builtin functions and constructors.
#pragma once

#include <span>

#include "sorvel/graph/kind/analyze.h"

namespace sorvel::graph::kind {

class Pass;

class CallRules {
 public:
  explicit CallRules(Pass& pass) : pass_(pass) {}

  Kind call(const Op::Call& op);

 private:
  Kind constructor(const Called& called, std::span<const Kind> arguments) const;

  Pass& pass_;
};

}  // namespace sorvel::graph::kind
