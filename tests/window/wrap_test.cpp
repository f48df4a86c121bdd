// How the log screen breaks a message into lines, with one unit of width for each byte.
#include <gtest/gtest.h>

#include "vistrel/window/log_screen.h"

namespace {

struct WrapCase {
  std::string_view text;
  double width;
  std::vector<std::string> lines;
};

TEST(Wrap, FillsLinesAtWhiteSpaceAndBreaksWordsThatNoLineHolds) {
  auto bytes = [](std::string_view text) { return static_cast<double>(text.size()); };
  const WrapCase cases[] = {
      {"fits whole", 10, {"fits whole"}},
      {"", 0, {""}},
      {"one two  three", 8, {"one two", "three"}},
      // A no-break space and a thin space part words as a blank does.
      {"ab\u00a0cd\u2009ef", 6, {"ab cd", "ef"}},
      {"abcdefg hi", 3, {"abc", "def", "g", "hi"}},
      {"x \u00e9\u00e9\u00e9", 4, {"x", "\u00e9\u00e9", "\u00e9"}},
  };
  for (const WrapCase& given : cases) {
    EXPECT_EQ(vistrel::window::screen::wrap(given.text, given.width, bytes), given.lines)
        << given.text;
  }
}

}  // namespace
