// A List of Lists of one length is a table. A kernel holds each row as one value of an anonymous
// product with a component for each column, named by its position, and the table as a field of
// rank 1 of its rows: `each` walks the rows, a subscript at an Int reads one, and a subscript of a
// row at a constant reads the component of that column.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "sorvel/kernel/kinds/pass.h"

namespace sorvel::kernel::kinds {

/// Kinds a written table as a field of its rows, where each of its columns holds one fiber; the
/// evaluator reads each item as it stands, so an Int above a Real is left to it.
Result<KernelKind> admit_table(Pass& pass, NodeId node,
                               const std::vector<std::vector<NodeId>>& rows);

/// The fiber of the rows of `node`, where the kind pass took it as a table.
const Elem* rows_of(const Pass& pass, NodeId node);

/// The kind of a row read whole off a table, by a binder that walks it or by a subscript at an
/// Int, or of the column of a row that a binder names; none for any other node. A table and a
/// whole row are refused as a unit's answer.
std::optional<Result<KernelKind>> read_off_table(Pass& pass, NodeId node);

}  // namespace sorvel::kernel::kinds
