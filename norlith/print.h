// Prints a grammar as a tree-sitter `grammar.js`.
#pragma once

#include <string>

#include "norlith/rule.h"

namespace norlith::print {

/// The whole file. Lookaheads, refusals and recovery have no counterpart there and are left out;
/// a climbing definition becomes a family of rules with precedences.
std::string print(const rule::Grammar& grammar);

}  // namespace norlith::print
