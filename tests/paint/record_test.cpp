#include <cmath>

#include "tests/paint/figure.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace vistrel_paint {
namespace {

using testing::HasSubstr;

constexpr Color red{1, 0, 0};

TEST(Record, HasAFixedLayout) {
  EXPECT_EQ(base::lines(record::json(640, 480, 0xff342c28, {}, 1)).size(), 10u);

  std::vector<paint::Op> ops;
  paint::Canvas canvas(ops, test_fonts(), 2);
  canvas.fill(red, Rect{10, 20, 30, 40});
  canvas.fill(red, Path());
  canvas.stroke_butt({0, 0, 1, 0.5f}, Line{{0, 0}, {1, NAN}}, 1.5);
  canvas.run_mono("</script>\"é\x1f", red, 11, 12.5, 7, 0, 0.5);
  canvas.text("wrapped", red, 12, 0, 0, NAN);
  canvas.pop_clip();
  std::string json = record::json(640, 480, 0xff342c28, ops, 4.0 / 3);
  EXPECT_THAT(json, testing::StartsWith(R"({
  "schema": "vistrel-figure",
  "version": 2,
  "size": [640, 480],
  "scale": 1.33,
  "background": [40, 44, 52],
  "fonts": {"sans": "'Fira Sans', )"));
  EXPECT_THAT(json, testing::EndsWith(R"(monospace"},
  "ops": [
    ["fill", [255, 0, 0], ["M", 10, 20, "L", 30, 20, "L", 30, 40, "L", 10, 40, "Z"]],
    ["stroke", [0, 0, 255, 128], 1.5, "butt", ["M", 0, 0, "L", 1, null]],
    ["text", "mono", 11, [255, 0, 0], 12.5, 7, 0, 0.5, null, "\u003c/script>\"é\u001f"],
    ["text", "sans", 12, [255, 0, 0], 0, 0, 0, 0, 1, "wrapped"],
    ["unclip"]
  ]
}
)"));
}

TEST(Record, WritesNumbersToAHundredth) {
  constexpr std::pair<double, std::string_view> cases[] = {
      {100, "100"},  {1.999, "2"},   {0.125, "0.12"},
      {-0.004, "0"}, {-3.1, "-3.1"}, {1e21, "1000000000000000000000"},
  };
  for (auto [number, text] : cases) {
    EXPECT_THAT(record::json(1, 1, 0, {}, number), HasSubstr(base::format("\"scale\": {},", text)));
  }
  EXPECT_THAT(record::json(1, 1, 0, {}, -1e308), HasSubstr("\"scale\": -100000000000000001097"));
}

TEST(Fonts, TravelWholeInTheStyleSheet) {
  test::Outcome check =
      test::run_python(R"py(
import base64, re, sys
rule = r"family: '(.*?)';.*\n  src: url\(data:font/woff2;base64,(.*?)\)"
for family, data in re.findall(rule, sys.stdin.read()):
    font = open(family.replace(" ", "") + "-Regular.woff2", "rb").read()
    print(family, base64.b64encode(font).decode() == data)
)py",
                       {fonts::face_css(), test::source_path("vistrel-paint/fonts"), {}});
  EXPECT_EQ(check.out, "Fira Sans True\nFira Code True\n") << check.err;
}

}  // namespace
}  // namespace vistrel_paint
