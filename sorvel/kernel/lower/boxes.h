// Boxes at run time: reading them from a document, sizing them, and finding a site in one.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel/kernel/lower/lowering.h"

namespace sorvel::kernel::lower {

using Box = std::vector<Axis>;

/// A single Int; a constant where the text states one.
Ex int_operand(Lowering& lowering, NodeId node);

/// Checked arithmetic on bounds and sizes, done now when both operands are constants.
Ex box_arithmetic(Lowering& lowering, std::string name, RingOp op, Ex left, Ex right);

/// A constant or a register that holds the greater of the two.
Ex at_least(Lowering& lowering, std::string name, Ex value, Ex least);

/// The axis that a range covers; one that runs backwards is empty. Its registers end in `key`.
Axis range_axis(Lowering& lowering, std::string_view key, const Op::Range& range);

/// Fails where an axis would hold a site outside the Int range, as a box that is made never
/// does. The end just past its last site may be 2⁶³, which no Int holds.
void check_int_sites(Lowering& lowering, std::string name, Axis axis);

/// The axes of a box value, a range, a count, or a List of ranges and counts. Where the guard
/// holds, no extent is negative and every site is an Int.
Box box_axes(Lowering& lowering, std::string_view key, NodeId box);

/// Whether every start and extent is a constant, and no extent is negative.
bool is_constant(const Lowering& lowering, const Box& box);

/// The box where the guard holds, and elsewhere one without sites. Work over it is safe even after
/// a check that the guard has disarmed.
Box box_when_read(Lowering& lowering, std::string_view key, Box box);

/// The number of sites, which fails where it overflows.
Ex site_count(Lowering& lowering, std::string_view key, const Box& box);

/// Whether two fields of one rank stand over one box; none when they plainly do.
std::optional<Ex> same_box(Lowering& lowering, const Box& first, const Box& second);

/// Checks that two fields of one rank stand over one box. False when that needs no check.
bool check_same_box(Lowering& lowering, const Box& first, const Box& second, std::string text = {});

/// The row-major position of a site in a box, for coordinates that lie inside it.
Ex row_major(Lowering& lowering, std::span<const Ex> coordinates, const Box& box);

/// The same for any coordinates: each is checked, and then clamped into the box.
Ex locate(Lowering& lowering, std::string_view key, std::span<const Ex> coordinates, const Box& box,
          FailCode code, std::string_view text = {});

/// Whether the position that `locate` gives can lie outside the planes of `field`: its check is
/// guarded, and there may be no site to clamp to.
bool may_miss(Lowering& lowering, const val::Field& field);

}  // namespace sorvel::kernel::lower
