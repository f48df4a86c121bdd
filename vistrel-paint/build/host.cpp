#include "vistrel-paint/build/host.h"

#include "sorvel-eval/eval/evaluator.h"

namespace vistrel_paint::build {

EvalResult Sync::resolve(NodeId node) { return evaluator_.eval_capped(graph_, node); }

}  // namespace vistrel_paint::build
