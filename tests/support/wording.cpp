#include "tests/support/wording.h"

#include <gtest/gtest.h>

#include <regex>

namespace test {
namespace {

struct Inside {
  std::string_view what;
  std::regex pattern;
};

const std::vector<Inside>& insides() {
  static const std::vector<Inside> table = {
      {"a regular expression", std::regex(R"(/\[|/\\.|\]/)")},
      {"a doubled backtick", std::regex("``")},
      {"a backtick nested in a quote", std::regex("`(a|an|the) `")},
      {"a left-out argument spelled `absent`", std::regex(R"([(,] ?absent ?[,)])")},
      {"the internal callee `(rows)`", std::regex(R"(\(rows\))")},
      {"an item number", std::regex(R"(wishlist|\bitem \d+'s)")},
  };
  return table;
}

}  // namespace

std::optional<std::string> inside_words(std::string_view message) {
  for (const Inside& inside : insides()) {
    std::match_results<std::string_view::const_iterator> found;
    if (std::regex_search(message.begin(), message.end(), found, inside.pattern)) {
      return std::string(inside.what) + ", \"" + found.str() + "\"";
    }
  }
  return std::nullopt;
}

void expect_own_words(std::string_view message) {
  if (std::optional<std::string> shown = inside_words(message)) {
    ADD_FAILURE() << "a message shows " << *shown << ":\n" << message;
  }
}

}  // namespace test
