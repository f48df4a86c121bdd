#include "sorvel/syntax/editor_grammars.h"

#include <algorithm>

#include "norlith/emacs.h"
#include "norlith/print.h"
#include "norlith/sublime.h"
#include "norlith/textmate.h"
#include "norlith/vim.h"
#include "sorvel/syntax/grammar.h"

namespace sorvel::grammar {
namespace {

constexpr std::string_view language = "sorvel";
constexpr std::string_view extension = "sorv";
constexpr std::string_view scope = "source.sorvel";
constexpr std::string_view constants[] = {"true", "false", "none"};
constexpr std::string_view server_command[] = {"sorvel", "lsp"};

}  // namespace

std::string print() { return norlith::print::print(grammar()); }

std::string print_vim() { return norlith::vim::vim(grammar(), language, constants); }

std::string print_vim_ftdetect() { return norlith::vim::ftdetect(language, extension); }

std::string print_emacs(std::vector<std::string_view> builtins) {
  builtins.push_back("pi");
  std::sort(builtins.begin(), builtins.end());
  builtins.erase(std::unique(builtins.begin(), builtins.end()), builtins.end());
  return norlith::emacs::emacs(grammar(), language, extension, constants, builtins, server_command);
}

std::string print_sublime() {
  return norlith::sublime::sublime(grammar(), scope, extension, constants);
}

std::string print_textmate() { return norlith::textmate::textmate(grammar(), scope, constants); }

}  // namespace sorvel::grammar
