#include "sorvel/language/analysis.h"

#include <gmock/gmock.h>

#include "base/text.h"
#include "sorvel/language/names.h"
#include "sorvel/language/std_items.h"
#include "tests/support/scratch.h"

namespace sorvel::language {
namespace {

using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::IsSupersetOf;
using testing::Not;

/// The analysis of a text in which `‸` marks the cursor.
struct Cursor {
  explicit Cursor(std::string_view marked, std::string_view path = "main.sorv")
      : analysis(analyze(path, base::replace_all(marked, "‸", ""))), offset(marked.find("‸")) {}

  std::vector<std::string> labels() const {
    std::vector<std::string> found;
    for (const Completion& offer : analysis.completions(offset)) found.push_back(offer.label);
    return found;
  }

  Completion offer(std::string_view label) const {
    std::vector<Completion> offers = analysis.completions(offset);
    auto found = std::ranges::find(offers, label, &Completion::label);
    return found == offers.end() ? Completion{} : *found;
  }

  Analysis analysis;
  std::size_t offset;
};

std::string_view text_of(const Analysis& analysis, Range range) {
  return analysis.text.substr(range.start, range.end - range.start);
}

TEST(Positions, CountUtf16UnitsAndClamp) {
  std::string_view text = "x\r\naé😀b\n  \n  c = (\n";
  Positions positions(text);
  std::size_t b = text.find('b');
  EXPECT_EQ(positions.position(b), (Position{1, 4}));
  EXPECT_EQ(positions.position(b - 1), (Position{1, 2}));
  EXPECT_EQ(positions.position(999), (Position{4, 0}));
  EXPECT_EQ(positions.offset({1, 3}), b);
  EXPECT_EQ(positions.offset({0, 9}), 2U);
  EXPECT_EQ(positions.offset({9, 0}), text.size());
  EXPECT_EQ(positions.line_range(4), (Range{text.find('c'), text.size() - 1}));
  EXPECT_EQ(positions.line_range(3).end, positions.line_range(3).start);
}

TEST(Analysis, ReportsEachFaultOnceAndElaboratesOnlySoundSyntax) {
  Analysis broken = analyze("main.sorv", "a = 1\nb = = 2\n");
  ASSERT_EQ(broken.diagnostics.size(), 1U);
  EXPECT_EQ(broken.diagnostics[0].range, (Range{10, 11}));
  EXPECT_THAT(broken.symbols, IsEmpty());

  Analysis undefined = analyze("main.sorv", "a = 1\n  b = nope\n");
  ASSERT_EQ(undefined.diagnostics.size(), 1U);
  EXPECT_EQ(text_of(undefined, undefined.diagnostics[0].range), "b");
  EXPECT_EQ(undefined.symbols.size(), 2U);
}

TEST(Analysis, OutlinesEveryItemEvenBeforeAFinalComment) {
  Analysis analysis = analyze("main.sorv", R"(use std::*
# above
a = 1
f(x) = x
state t = 0
fiber P = (m: Real)
every 0.5 {
  t <- t + 1
} # end)");
  std::vector<std::string> entries;
  for (const Symbol& entry : analysis.outline()) {
    entries.push_back(entry.name + "|" + entry.detail.value_or(""));
  }
  EXPECT_THAT(entries,
              ElementsAre("std|use std::*", "a|", "f|(x)", "t|state", "P|fiber", "every 0.5 {|"));
}

TEST(Analysis, FindsDefinitionsOnlyAtItsOwnTopLevel) {
  Cursor own("rate = 1\nb = 2 * rate‸\n");
  EXPECT_EQ(own.analysis.definition(own.offset), (Range{0, 4}));
  EXPECT_EQ(own.analysis.binding_at(own.offset)->name, "rate");
  for (const char* text : {"use std::*\nb = s‸q(2)\n", "f(x) = ‸x\n", "a = 1\nb = lib::a‸\n"}) {
    Cursor other(text);
    EXPECT_FALSE(other.analysis.definition(other.offset)) << text;
  }
}

TEST(Hover, PrefersTheDocumentThenTheLibraryThenTheBuiltins) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a = 1\n\"\"\"Mine.\"\"\"\n# why\nsq = [\n1]\nb = s‸q\n", "```sorv\nsq = [\n```\n\nMine."},
      {"b = s‸q(2)\n", "```sorv\nsq(x)\n```\n\ntier-1, `prelude.sorv`"},
      {"b = p‸i\n", "```sorv\npi = 3.141592653589793\n```\n\na constant"},
      {"b = blo‸ck { }\n", "\n\n- `rows`: "},
  };
  for (const auto& [text, expected] : cases) {
    Cursor cursor(text);
    EXPECT_THAT(cursor.analysis.hover(cursor.offset).value_or(Located{}).text, HasSubstr(expected));
  }
}

TEST(Completions, OfferTheKeysThatAConfigurationHasNotStated) {
  EXPECT_THAT(Cursor("l = line(y) : { color: c, ‸ }\n").labels(),
              AllOf(Contains("width"), Not(Contains("color"))));
  EXPECT_THAT(Cursor("while g : { ‸ } { t <- 1 }\n").labels(), ElementsAre("engine", "precision"));
  EXPECT_EQ(Cursor("f(x) : { by: 2 } = x\ny = f(1) : { ‸ }\n").offer("by").insert, "by: $0");
}

TEST(Completions, FollowTheLexicalContext) {
  for (const char* text : {"# s‸", "a = \"s‸\"", "a = 1‸", "a = ‸", "a = f(‸"}) {
    EXPECT_THAT(Cursor(text).labels(), IsEmpty()) << text;
  }
  EXPECT_EQ(Cursor("use std::{sq, ‸").labels().size(), std_items().size());

  Cursor general("sq = 1\nf({ rho }) = rho\nb = s‸\n");
  EXPECT_THAT(general.labels(), IsSupersetOf({"spread", "sin", "pi", "while"}));
  EXPECT_EQ(std::ranges::count(general.labels(), "sq"), 1);
  EXPECT_EQ(general.offer("f").insert, R"(f(${1:{ rho \}}))");

  test::Scratch scratch;
  scratch.write("lib.sorv", "twice(x) = 2 * x\n");
  Cursor used("use \"lib.sorv\" as lib\nb = lib::‸\n", scratch.path("main.sorv"));
  EXPECT_EQ(used.offer("twice").detail, "(x)  lib.sorv");
}

TEST(Completions, ANamespaceIsOneNameBeforeTwoColons) {
  for (std::string_view text : {"a::b::", "2x::", "f({a,", "::", ":", ""}) {
    EXPECT_FALSE(namespace_before(text, text.size())) << text;
  }
}

}  // namespace
}  // namespace sorvel::language
