#include "norlith/pattern.h"

#include <gmock/gmock.h>

#include <random>

namespace norlith::pattern {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(Pattern, EndsAreEveryWayToMatch) {
  EXPECT_THAT(alt({text("a"), text("ab")}).ends("abc", 0), ElementsAre(1, 2));
  EXPECT_THAT(star(opt(text("a"))).ends("b", 0), ElementsAre(0));
  EXPECT_THAT(plus(opt(text("a"))).ends("b", 0), IsEmpty());
  EXPECT_THAT(any().ends("\n", 0), IsEmpty());
  EXPECT_THAT(plus(not_class("")).ends("\n€\xE2\x82", 0), ElementsAre(1, 4, 5, 6));
}

Pat random_pattern(std::mt19937& random, int depth) {
  auto part = [&] { return random_pattern(random, depth - 1); };
  switch (random() % (depth == 0 ? 5 : 12)) {
    case 0: return text(random() % 4 == 0 ? "" : "a");
    case 1: return ch(U'é');
    case 2: return any();
    case 3: return class_of("\n", {{'b', U'é'}});
    case 4: return not_class("a€");
    case 5: return star(part());
    case 6: return plus(part());
    case 7: return opt(part());
    case 8: return alt({part(), part()});
    default: return seq({part(), part()});
  }
}

TEST(Pattern, TheAutomatonAgreesWithTheDefinition) {
  const char* characters[] = {"a", "a", "b", "\n", "é", "€", "\xFF", "\xE2"};
  std::mt19937 random(1);
  for (int round = 0; round < 600; ++round) {
    Pat pattern = random_pattern(random, 4);
    for (int length = 0; length < 10; ++length) {
      std::string subject = "x";
      for (int index = 0; index < length; ++index) subject += characters[random() % 8];
      std::vector<std::size_t> ends = pattern.ends(subject, 1);
      ASSERT_EQ(pattern.longest(subject, 1),
                ends.empty() ? std::nullopt : std::optional(ends.back()))
          << pattern.to_js() << " on " << subject;
    }
  }
}

TEST(Pattern, IsWrittenInEachDialect) {
  struct Case {
    Pat pattern;
    const char* written[3];
  };
  const Case cases[] = {
      {star(text("ab")), {"(ab)*", "%(ab)*", R"(\(?:ab\)*)"}},
      {alt({ch('x'), ch('y')}), {"x|y", "x|y", R"(x\|y)"}},
      {opt(alt({ch('x'), any()})), {"((x|.))?", "%(%(x|.))?", R"(\(?:\(?:x\|.\)\)?)"}},
      {text("-] /(.é\t"), {R"(-] \/\(\.é\t)", R"(\-\]\ \/\(\.é\t)", "-\\] /(\\.é\t"}},
      {plus(not_class("/.-", {{'a', 'z'}})), {R"([^\/.\-a-z]+)", R"([^/.\-a-z]+)", "[^/.-a-z]+"}},
  };
  for (const Case& each : cases) {
    for (int dialect = 0; dialect < 3; ++dialect) {
      std::string out;
      each.pattern.write(out, false, static_cast<Dialect>(dialect));
      EXPECT_EQ(out, each.written[dialect]);
    }
  }
}

}  // namespace
}  // namespace norlith::pattern
