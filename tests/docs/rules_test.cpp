// Messages cite the rules of the language by tag: "(R:located-field)", "(A1)", "(spec §10)". Each
// tag they cite has its entry in docs/rules.md, under a heading that opens with the tag.

#include <gmock/gmock.h>

#include <filesystem>
#include <regex>
#include <set>

#include "base/text.h"
#include "tests/support/scratch.h"

namespace test {
namespace {

/// The folders whose sources hold the program's messages and the library's documentation.
constexpr std::string_view source_folders[] = {"base",          "norlith",    "sorvel",
                                               "sorvel-eval",   "sorvel-jit", "sorvel-cli",
                                               "vistrel-paint", "vistrel"};

bool holds_messages(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  return extension == ".cpp" || extension == ".h" || extension == ".sorv";
}

/// A rule's name, an axiom's number, or a section of the reference.
const std::regex& tag_pattern() {
  static const std::regex pattern(
      R"(R:[a-z]+(?:-[a-z]+)+|(?:\(|, |axiom )(A[0-9]+)\b|§([0-9]+(?:\.[0-9]+)*))");
  return pattern;
}

void add_tags(const std::string& text, std::set<std::string>& tags) {
  for (std::sregex_iterator match(text.begin(), text.end(), tag_pattern()), end; match != end;
       ++match) {
    if ((*match)[1].matched) {
      tags.insert((*match)[1].str());
    } else if ((*match)[2].matched) {
      tags.insert("§" + (*match)[2].str());
    } else {
      tags.insert(match->str());
    }
  }
}

std::set<std::string> cited_tags() {
  std::set<std::string> tags;
  for (std::string_view folder : source_folders) {
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(source_path(std::string(folder)))) {
      if (entry.is_regular_file() && holds_messages(entry.path())) {
        add_tags(contents(entry.path().string()), tags);
      }
    }
  }
  return tags;
}

/// The tag each heading of the page opens with.
std::set<std::string> entries(const std::string& page) {
  std::set<std::string> headings;
  for (std::string_view line : base::split(page, "\n")) {
    if (!line.starts_with("## ")) continue;
    std::string_view title = line.substr(3);
    headings.emplace(title.substr(0, title.find(' ')));
  }
  return headings;
}

TEST(Rules, EveryTagAMessageCitesHasAnEntry) {
  std::set<std::string> cited = cited_tags();
  std::set<std::string> written = entries(contents(source_path("docs/rules.md")));
  ASSERT_THAT(cited, testing::Contains("R:located-field"));
  for (const std::string& tag : cited) EXPECT_TRUE(written.contains(tag)) << tag;
}

TEST(Rules, ThePageOfRulesIsLinkedFromTheLanguagePage) {
  EXPECT_THAT(contents(source_path("docs/language.md")), testing::HasSubstr("(rules.md)"));
}

}  // namespace
}  // namespace test
