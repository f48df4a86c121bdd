// Prints what a lexer sees of a grammar as an Emacs major mode.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "norlith/rule.h"

namespace norlith::emacs {

/// The file `<language>-mode.el`. `extension` has no dot, `builtins` are listed in the order
/// given, and `server_command` holds the words of the command that starts the language server.
std::string emacs(const rule::Grammar& grammar, std::string_view language,
                  std::string_view extension, std::span<const std::string_view> constants,
                  std::span<const std::string_view> builtins,
                  std::span<const std::string_view> server_command);

}  // namespace norlith::emacs
