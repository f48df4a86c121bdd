// Which operands the unary and binary operators take in a kernel, where they work plane by plane.
#pragma once

#include <cstddef>
#include <string_view>

#include "sorvel/kernel/kinds/pass.h"

namespace sorvel::kernel::kinds {

Result<> admit_pos(Pass& pass, const Op::Pos& op);
Result<> admit_neg(Pass& pass, const Op::Neg& op);
Result<> admit_not(Pass& pass, const Op::Not& op);
Result<KernelKind> admit_binary(Pass& pass, NodeId node, const Op::Binary& op);

base::Failure refuse_rational();

/// The rank at which `name` combines two operands: a single value suits a field of any rank.
Result<std::size_t> zips(std::string_view name, std::size_t a, std::size_t b);

/// Refuses a matrix with a side outside 2 to 4.
Result<> mat_widths(std::string_view name, const Elem& matrix);

}  // namespace sorvel::kernel::kinds
