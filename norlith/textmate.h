// Prints what a lexer sees of a grammar as a TextMate grammar.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "norlith/rule.h"

namespace norlith::textmate {

/// The JSON file. `scope` is such as "source.name".
std::string textmate(const rule::Grammar& grammar, std::string_view scope,
                     std::span<const std::string_view> constants);

}  // namespace norlith::textmate
