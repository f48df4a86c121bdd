#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins {

std::span<const HandlerRow> numeric_rows() { return {}; }

}  // namespace sorvel_eval::builtins
