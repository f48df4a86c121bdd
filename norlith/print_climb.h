// Writes an operator table as ordinary rules, whose precedences settle what climbing settles.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "norlith/js.h"
#include "norlith/rule.h"

namespace norlith::print {

/// A climbing definition as a choice among its atoms and one rule for each kind of operator node,
/// followed by the same for each of its copies.
std::vector<Entry> climb_rules(const rule::Def& def, std::span<const Copy> copies);

/// The functions that the entries call to state operators, for the head of the file; nothing
/// where they call none.
std::string form_helpers(std::span<const Entry> entries);

}  // namespace norlith::print
