// The files in editors/ are current, and the editors themselves colour a document with them.
#include <gmock/gmock.h>

#include "base/text.h"
#include "sorvel-cli/verbs/grammar.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

using test::source_path;
using testing::HasSubstr;

/// Each judge reports how it marks the first character of each of these words.
constexpr const char* sample = R"(x = fold s := 12.5e3 while true { s ..= "a\"# for" } # if "note
y = """
port
""" <> sqrt(fold2)
)";
const std::vector<std::string> probes = {"fold", "e3",   "true", "..=",  "for",
                                         "note", "port", "sqrt", "fold2"};

class Judge : public testing::Test {
 protected:
  /// What a command prints for the sample, which it finds as `sample.sorv`, with the probes in
  /// `PROBES`.
  std::string verdict(const std::vector<std::string>& command) {
    scratch_.write("sample.sorv", sample);
    test::Outcome outcome = test::run(
        command, {.folder = scratch_.folder(),
                  .environment = {"PROBES=" + base::join(probes, " "), "HOME=" + scratch_.folder(),
                                  "NODE_PATH=" + source_path("tests/node_modules")}});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    return outcome.out;
  }

  test::Scratch scratch_;
};

TEST(GrammarVerb, TheKeptFilesAreCurrent) {
  for (const auto& file : sorvel_cli::verbs::grammar_files()) {
    std::vector<std::string> arguments{"grammar"};
    if (!file.flag.empty()) arguments.emplace_back(file.flag);
    test::Outcome printed = test::run_sorvel(arguments);
    EXPECT_EQ(printed.status, 0);
    EXPECT_TRUE(printed.out == test::contents(source_path(file.path)))
        << "out of date: scripts/run " << base::join(arguments, " ") << " > " << file.path;
  }
  EXPECT_NE(test::run_sorvel({"grammar", "--vim", "--emacs"}).status, 0);
  EXPECT_NE(test::run_sorvel({"grammar", "--vim", "--check-query", "a.scm"}).status, 0);
  test::Outcome plain = test::run_sorvel({"grammar", "--vim", "--color", "never"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(plain.out == test::contents(source_path("editors/vim/syntax/sorvel.vim")));
}

TEST(GrammarVerb, ChecksEveryQueryFile) {
  test::Scratch scratch;
  scratch.write("good.scm", "(binding name: (identifier) @name) \"while\" @keyword");
  scratch.write("bad.scm", "\n (nope)");
  auto check = [&](std::vector<std::string> paths) {
    paths.insert(paths.begin(), {"grammar", "--check-query"});
    return test::run_sorvel(paths, {.folder = scratch.folder()});
  };
  EXPECT_EQ(check({"good.scm"}).status, 0);
  EXPECT_EQ(check({"bad.scm", "good.scm"}).status, 1);

  test::Outcome outcome = check({"missing.scm", "bad.scm"});
  EXPECT_THAT(outcome.err, HasSubstr("missing.scm"));
  EXPECT_EQ(outcome.out,
            "bad.scm:2:2: a query pattern must name a node type the grammar states; `nope` names "
            "none\n");
}

TEST_F(Judge, Node) {
  verdict({"node", "--check", source_path("editors/tree-sitter-sorvel/grammar.js")});
}

TEST_F(Judge, Vim) {
  scratch_.write("judge.vim", R"(
filetype on
syntax on
edit sample.sorv
" Colour the lines from the top, as drawing them does.
call map(range(1, line('$')), 'synID(v:val, 1, 1)')
let marks = []
for probe in split($PROBES)
  call cursor(1, 1)
  let [line, column] = searchpos('\V' . probe, 'c')
  call add(marks, synIDattr(synID(line, column, 1), 'name'))
endfor
call writefile([join(marks, ',') . v:errmsg], 'marks')
quit
)");
  verdict({"vim", "-N", "-u", "NONE", "-i", "NONE", "-n", "-es", "--cmd",
           "set runtimepath^=" + source_path("editors/vim"), "-S", "judge.vim"});
  EXPECT_EQ(scratch_.read("marks"),
            "sorvelKeyword,sorvelNumber,sorvelConstant,sorvelOperator,sorvelString,sorvelComment,"
            "sorvelTripleString,,\n");
}

TEST_F(Judge, Emacs) {
  const char* script = R"((with-current-buffer (find-file-noselect "sample.sorv")
    (font-lock-ensure)
    (dolist (probe (split-string (getenv "PROBES")))
      (goto-char (point-min))
      (search-forward probe)
      (princ (format "%s " (get-text-property (match-beginning 0) 'face))))))";
  EXPECT_EQ(verdict({"emacs", "-Q", "--batch", "-l", source_path("editors/emacs/sorvel-mode.el"),
                     "--eval", script}),
            "font-lock-keyword-face font-lock-constant-face font-lock-constant-face nil "
            "font-lock-string-face font-lock-comment-face font-lock-string-face "
            "font-lock-builtin-face nil ");
}

TEST_F(Judge, Bat) {
  scratch_.write("syntaxes/sorvel.sublime-syntax",
                 test::contents(source_path("editors/sublime/sorvel.sublime-syntax")));
  const std::string coloured = verdict({"sh", "-ec", R"(
    export BAT_CACHE_PATH=cache
    batcat cache --build --source . --target cache >/dev/null
    batcat --no-config --plain --color always --theme ansi sample.sorv)"});
  // That theme has keywords magenta, constants yellow, and strings and comments green.
  for (const char* piece : {"\x1B[35mfold\x1B", "\x1B[33m12.5e3\x1B", "\x1B[33mtrue\x1B",
                            "\x1B[32m\"a\\\"# for\"\x1B", "\x1B[32m# if \"note", "\x1B[32mport"}) {
    EXPECT_THAT(coloured, HasSubstr(piece));
  }
}

TEST_F(Judge, TextMate) {
  EXPECT_EQ(verdict({"node", source_path("tests/editors/textmate_scopes.js"),
                     source_path("editors/textmate/sorvel.tmLanguage.json"), "sample.sorv"}),
            "keyword.control.sorvel constant.numeric.sorvel constant.language.sorvel "
            "keyword.operator.sorvel string.quoted.double.sorvel comment.line.number-sign.sorvel "
            "string.quoted.triple.sorvel source.sorvel source.sorvel\n");
}

}  // namespace
