#include "sorvel-cli/verbs/grammar.h"

#include "norlith/query.h"
#include "platform/os/file.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel/graph/function_table.h"
#include "sorvel/graph/view_table.h"
#include "sorvel/syntax/editor_grammars.h"
#include "sorvel/syntax/grammar.h"

namespace sorvel_cli::verbs {
namespace {

namespace language = sorvel::grammar;

std::string print_emacs() {
  std::vector<std::string_view> builtins;
  for (const auto& function : sorvel::kernel::table::fn_sigs()) builtins.push_back(function.name);
  for (const auto& view : sorvel::builtins::view_sigs()) builtins.push_back(view.name);
  return language::print_emacs(std::move(builtins));
}

bool check_query_file(const std::string& path) {
  Result<std::string> text = platform::os::read_text(path);
  if (!text) {
    streams::fail(base::format("{}: {}", path, text.error()));
    return false;
  }
  const auto problems = norlith::query::check_query(language::grammar(), *text);
  for (const auto& [message, line, column] : problems) {
    streams::print(base::format("{}:{}:{}: {}\n", path, line, column, message));
  }
  return problems.empty();
}

}  // namespace

std::span<const GrammarFile> grammar_files() {
  static constexpr GrammarFile files[] = {
      {"", "tree-sitter grammar", "editors/tree-sitter-sorvel/grammar.js", language::print},
      {"--vim", "Vim syntax file", "editors/vim/syntax/sorvel.vim", language::print_vim},
      {"--vim-ftdetect", "Vim file-type detection", "editors/vim/ftdetect/sorvel.vim",
       language::print_vim_ftdetect},
      {"--emacs", "Emacs major mode", "editors/emacs/sorvel-mode.el", print_emacs},
      {"--sublime", "Sublime Text syntax", "editors/sublime/sorvel.sublime-syntax",
       language::print_sublime},
      {"--textmate", "TextMate grammar", "editors/textmate/sorvel.tmLanguage.json",
       language::print_textmate},
  };
  return files;
}

bool grammar(const GrammarArgs& args) {
  if (args.queries.empty()) {
    streams::print(args.file->print());
    return true;
  }
  bool is_sound = true;
  for (const std::string& path : args.queries) is_sound &= check_query_file(path);
  return is_sound;
}

}  // namespace sorvel_cli::verbs
