// The IR as text, for tests and for reading what a lowering did.
#pragma once

#include <string>
#include <string_view>

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

std::string_view ty_name(Ty ty);

/// Each variant with its payload: "Bin(Add, R(3), F(1.0))".
std::string dump(const Unit& unit, Ex expression);

/// One line for each statement: its form, the registers it writes and its expressions, with its
/// blocks indented below it. Sentences and the entries of tables are left out.
std::string dump(const Unit& unit, const Block& block);

}  // namespace sorvel::kernel::lower
