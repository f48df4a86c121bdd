#include "sorvel/syntax/grammar.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <random>

#include "base/format.h"
#include "base/text.h"
#include "norlith/parse.h"
#include "sorvel/syntax/editor_grammars.h"
#include "sorvel/syntax/lexer.h"
#include "tests/support/scratch.h"

namespace sorvel::grammar {
namespace {

TEST(Grammar, ReservesExactlyTheLexersKeywords) {
  EXPECT_EQ(grammar().defs.size(), 83u);
  EXPECT_THAT(grammar().keywords(), testing::UnorderedElementsAreArray(lexer::keywords));
}

TEST(Grammar, PrintsItsRestrictedExpressionsAndNoRefusal) {
  std::string printed = print();
  EXPECT_TRUE(printed.contains("_expression_1: ($)"));
  EXPECT_TRUE(printed.contains("_expression_2: ($)"));
  EXPECT_FALSE(printed.contains("_refusal: "));
}

TEST(Grammar, TheEmacsModeListsEachBuiltinOnceInOrder) {
  EXPECT_EQ(print_emacs({"sum", "abs", "sum"}), print_emacs({"abs", "pi", "sum"}));
  EXPECT_TRUE(print_emacs({}).contains("\"pi\""));
}

std::string in_full(norlith::tree::Node node) {
  return base::format("{}:{}@{}-{}/{}{}[{}]", node.field().value_or(""), node.kind(), node.start(),
                      node.end(), node.named(), node.extra(),
                      base::join(node.children(), " ", in_full));
}

/// The documents of the repository, and texts made from them by moving lines and words about:
/// many of those still parse, in ways that no document shows.
std::vector<std::string> corpus() {
  std::vector<std::string> documents;
  for (const char* folder : {"sorvel/std", "examples", "tests/language"}) {
    for (const auto& file :
         std::filesystem::recursive_directory_iterator(test::source_path(folder))) {
      if (file.path().extension() == ".sorv") documents.push_back(test::contents(file.path()));
    }
  }
  std::vector<std::string> texts = documents;
  std::mt19937 random(7);
  for (std::size_t round = 0; round < 40 * documents.size(); ++round) {
    const std::string& text = documents[random() % documents.size()];
    std::vector<std::string_view> lines = base::split(text, "\n");
    std::vector<std::string_view> words = base::split(text, " ");
    std::string made;
    for (int line = random() % 4 + 1; line > 0; --line) {
      made += lines[random() % lines.size()];
      if (random() % 2) base::append(made, " {}", words[random() % words.size()]);
      made += "\n";
    }
    texts.push_back(std::move(made));
  }
  return texts;
}

TEST(Grammar, TheQuickPassSkipsOnlyWhatCouldNotMatch) {
  const norlith::parse::CompiledGrammar compiled(grammar());
  std::size_t parsed = 0;
  for (const std::string& text : corpus()) {
    using norlith::parse::Passes;
    norlith::parse::Parse quick = norlith::parse::parse(compiled, text, "source_file");
    norlith::parse::Parse recorded =
        norlith::parse::parse(compiled, text, "source_file", Passes::RecordingOnly);
    ASSERT_EQ(in_full(quick.tree), in_full(recorded.tree)) << text;
    EXPECT_EQ(quick.diags, recorded.diags) << text;
    parsed += quick.diags.empty();
  }
  EXPECT_GT(parsed, 100u);
}

}  // namespace
}  // namespace sorvel::grammar
