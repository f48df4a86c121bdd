// Prints what a lexer sees of a grammar as a Sublime Text syntax definition.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "norlith/rule.h"

namespace norlith::sublime {

/// The YAML file. `scope` is such as "source.name", and `extension` has no dot.
std::string sublime(const rule::Grammar& grammar, std::string_view scope,
                    std::string_view extension, std::span<const std::string_view> constants);

}  // namespace norlith::sublime
