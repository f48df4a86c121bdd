#include "norlith/vim.h"

#include "base/format.h"
#include "base/text.h"
#include "norlith/lexical.h"

namespace norlith::vim {
namespace {

constexpr auto dialect = pattern::Dialect::Vim;

constexpr std::string_view head = R"(" Vim syntax file for the {0} language.
"
" Printed by `sorvel grammar --vim` from the language's grammar
" value in {1}. An edit here is
" overwritten; edit the grammar and print the file again.
"
" Structural coloring comes from the language server, `sorvel
" lsp`, which a Vim LSP client starts. This file states what a
" lexer sees.

if exists("b:current_syntax")
  finish
endif

)";

constexpr std::string_view tail = R"(
hi def link {0}Keyword Keyword
hi def link {0}Constant Constant
hi def link {0}Operator Operator
hi def link {0}Number Number
hi def link {0}String String
hi def link {0}TripleString String
hi def link {0}Comment Comment

let b:current_syntax = "{0}"
)";

constexpr std::string_view detection = R"(" Give a .{0} document the {1} filetype, so that
" syntax/{1}.vim colors it.
"
" Printed by `sorvel grammar --vim-ftdetect`.

autocmd BufRead,BufNewFile *.{0} set filetype={1}
)";

char delimiter_for(std::string_view regex) {
  constexpr std::string_view candidates = "+/@!;,%&";
  std::size_t unused = candidates.find_first_not_of(regex);
  return candidates[unused == candidates.npos ? 0 : unused];
}

}  // namespace

std::string vim(const rule::Grammar& grammar, std::string_view language,
                std::span<const std::string_view> constants) {
  const auto digest = lexical::Lexical::of(grammar, constants);
  std::string out = base::format(head, grammar.name, lexical::grammar_source_path);
  auto keyword_line = [&](std::string_view group, const std::vector<std::string>& words) {
    if (words.empty()) return;
    base::append(out, "syn keyword {}{} {}\n", language, group, base::join(words, " "));
  };
  auto match_line = [&](std::string_view group, std::string_view regex,
                        std::string_view options = "") {
    base::append(out, "syn match {0}{1} {2}\\v{3}{2}{4}\n", language, group, delimiter_for(regex),
                 regex, options);
  };
  auto regex_of = [&](std::string_view name) {
    return lexical::definition_regex(name, grammar, dialect);
  };

  keyword_line("Keyword", digest.keywords);
  keyword_line("Constant", digest.constants);
  out += '\n';
  // Of two rules that match at one place, Vim takes the later.
  if (!digest.operators.empty()) match_line("Operator", digest.operator_regex(dialect));
  if (auto regex = regex_of("number")) match_line("Number", "<" + *regex);
  if (auto regex = regex_of("string")) match_line("String", *regex);
  if (auto regex = regex_of("comment")) match_line("Comment", *regex, " contains=@Spell");
  if (digest.triple_string) {
    base::append(out, "syn region {0}TripleString start=+{1}+ end=+{1}+ contains=@Spell\n",
                 language, R"(""")");
  }
  return out + base::format(tail, language);
}

std::string ftdetect(std::string_view language, std::string_view extension) {
  return base::format(detection, extension, language);
}

}  // namespace norlith::vim
