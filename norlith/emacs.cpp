#include "norlith/emacs.h"

#include "base/format.h"
#include "base/text.h"
#include "norlith/lexical.h"
#include "norlith/quote.h"

namespace norlith::emacs {
namespace {

constexpr std::size_t list_width = 68;

constexpr std::string_view head =
    R"el(;;; {0}-mode.el --- Major mode for the {1} language -*- lexical-binding: t; -*-

;; Printed by `sorvel grammar --emacs' from the language's grammar
;; value in {2}.  An edit here is
;; overwritten; edit the grammar and print the file again.

;;; Commentary:

;; Comments and strings are colored from the syntax table, the
;; triple-quoted string through a `syntax-propertize' rule that
;; reads its first quote as a generic string fence.  Font-lock
;; states the keywords, the constants, the builtins and the
;; numbers.  Structural coloring comes from the language server,
;; which eglot starts where eglot is installed.

;;; Code:

)el";

constexpr std::string_view syntax_table = R"el((defvar {0}-mode-syntax-table
  (let ((table (make-syntax-table)))
    (modify-syntax-entry ?# "<" table)
    (modify-syntax-entry ?\n ">" table)
    (modify-syntax-entry ?\" "\"" table)
    (modify-syntax-entry ?\\ "\\" table)
    (modify-syntax-entry ?_ "_" table)
    table)
  "Syntax table for `{0}-mode'.")

)el";

constexpr std::string_view triple_quote_rule = R"el((defconst {0}--syntax-propertize
  (syntax-propertize-rules
   ("\\(\"\\)\\(\"\\)\\(\"\\)" (1 "|") (2 ".") (3 ".")))
  "Read a triple quote as one generic string fence.")

)el";

constexpr std::string_view font_lock_rules = R"el((defconst {0}-font-lock-keywords
  (list
   (cons (regexp-opt {0}-keywords 'symbols) 'font-lock-keyword-face)
   (cons (regexp-opt {0}-constants 'symbols) 'font-lock-constant-face)
   (cons (regexp-opt {0}-builtins 'symbols) 'font-lock-builtin-face){1})
  "Font-lock rules for `{0}-mode'.")

)el";

constexpr std::string_view mode = R"el(;;;###autoload
(define-derived-mode {0}-mode prog-mode "{1}"
  "Major mode for editing {1} documents."
  :syntax-table {0}-mode-syntax-table
  (setq-local comment-start "# ")
  (setq-local comment-start-skip "#+[ \t]*")
  (setq-local font-lock-defaults '({0}-font-lock-keywords))
  (setq-local indent-tabs-mode nil){2})

)el";

constexpr std::string_view tail = R"el(;;;###autoload
(add-to-list 'auto-mode-alist '("\\.{1}\\'" . {0}-mode))

(with-eval-after-load 'eglot
  (add-to-list 'eglot-server-programs '({0}-mode {2})))

(provide '{0}-mode)
;;; {0}-mode.el ends here
)el";

std::string lisp_str(std::string_view text) { return double_quoted(text, "\t\n"); }

/// The constant `<language>-<suffix>`, holding the words.
std::string list(std::string_view language, std::string_view suffix, const auto& words,
                 std::string_view doc) {
  std::string full_lines;
  std::string line = "  '(";
  for (bool is_first = true; std::string_view word : words) {
    const std::string literal = lisp_str(word);
    if (is_first) {
      is_first = false;
    } else if (line.size() + literal.size() >= list_width) {
      full_lines += std::exchange(line, "    ") + '\n';
    } else {
      line += ' ';
    }
    line += literal;
  }
  return base::format("(defconst {}-{}\n{}{})\n  \"{}\")\n\n", language, suffix, full_lines, line,
                      doc);
}

std::string number_rule(const rule::Grammar& grammar) {
  auto regex = lexical::definition_regex("number", grammar, pattern::Dialect::Emacs);
  if (!regex) return "";
  return base::format("\n   (cons {} 'font-lock-constant-face)", lisp_str("\\_<" + *regex));
}

}  // namespace

std::string emacs(const rule::Grammar& grammar, std::string_view language,
                  std::string_view extension, std::span<const std::string_view> constants,
                  std::span<const std::string_view> builtins,
                  std::span<const std::string_view> server_command) {
  const auto digest = lexical::Lexical::of(grammar, constants);
  std::string out = base::format(head, language, grammar.name, lexical::grammar_source_path);
  out += list(language, "keywords", digest.keywords, "The language's keywords.");
  out += list(language, "constants", digest.constants,
              "The word tokens that are values rather than keywords.");
  out += list(language, "builtins", builtins,
              "The callables the language confers, in scope with no import.");
  base::append(out, syntax_table, language);
  std::string propertize;
  if (digest.triple_string) {
    base::append(out, triple_quote_rule, language);
    propertize =
        base::format("\n  (setq-local syntax-propertize-function {}--syntax-propertize)", language);
  }
  base::append(out, font_lock_rules, language, number_rule(grammar));
  base::append(out, mode, language, grammar.name, propertize);
  base::append(out, tail, language, extension, base::join(server_command, " ", lisp_str));
  return out;
}

}  // namespace norlith::emacs
