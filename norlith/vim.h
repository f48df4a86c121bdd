// Prints what a lexer sees of a grammar as Vim's syntax and file-type detection files.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "norlith/rule.h"

namespace norlith::vim {

/// The syntax file. `language` names the syntax and prefixes its highlight groups; `constants` are
/// the words to colour as values rather than as keywords.
std::string vim(const rule::Grammar& grammar, std::string_view language,
                std::span<const std::string_view> constants);

/// The detection file. `extension` has no dot.
std::string ftdetect(std::string_view language, std::string_view extension);

}  // namespace norlith::vim
