#include "sorvel/graph/function_rows.h"

namespace sorvel::kernel::table {

std::span<const FnSig> fn_sigs() { return rows::all; }

}  // namespace sorvel::kernel::table
