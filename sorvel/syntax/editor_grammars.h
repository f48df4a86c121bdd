// The language's grammar as each editor wants it. Every function gives the whole text of one file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sorvel::grammar {

/// The tree-sitter `grammar.js`.
std::string print();

std::string print_vim();
std::string print_vim_ftdetect();

/// `builtins` are the names in the signature tables, in any order and with any repeats. The mode
/// highlights them and `pi`.
std::string print_emacs(std::vector<std::string_view> builtins);

std::string print_sublime();
std::string print_textmate();

}  // namespace sorvel::grammar
