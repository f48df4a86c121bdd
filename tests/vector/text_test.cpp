#include <gtest/gtest.h>

#include "platform/vector/renderer.h"
#include "tests/support/scratch.h"

namespace platform::vector {
namespace {

class Text : public testing::Test {
 protected:
  TextLayout layout(std::string_view text, std::optional<double> max_width = std::nullopt) {
    return renderer_->layout(text, {.stack = stack_, .size = 20, .max_width = max_width});
  }

  double lines(std::string_view text, std::optional<double> max_width) {
    return layout(text, max_width).height / 27;
  }

  /// The bounds of the pixels that `scene` touches.
  Rect inked(const Scene& scene) {
    const Pixels pixels = renderer_->render(scene, transparent, 200, 100).value();
    Rect bounds{200, 100, 0, 0};
    for (std::uint32_t y = 0; y < pixels.height; ++y) {
      for (std::uint32_t x = 0; x < pixels.width; ++x) {
        if (pixels.at(x, y) == 0) continue;
        bounds = {std::fmin(bounds.x0, x), std::fmin(bounds.y0, y), std::fmax(bounds.x1, x + 1),
                  std::fmax(bounds.y1, y + 1)};
      }
    }
    return bounds;
  }

  std::string sans_ = test::contents(test::source_path("vistrel-paint/fonts/FiraSans-Regular.ttf"));
  std::string mono_ = test::contents(test::source_path("vistrel-paint/fonts/FiraCode-Regular.ttf"));
  std::unique_ptr<Renderer> renderer_ = make_renderer().value();
  FontId stack_[2] = {renderer_->add_font(sans_).value(), renderer_->add_font(mono_).value()};
};

TEST_F(Text, MeasuresWithAndWithoutTrailingSpace) {
  EXPECT_EQ(layout("ab ").width, layout("ab").width);
  EXPECT_GT(layout("ab ").full_width, layout("ab").width + 3);
  EXPECT_EQ(layout("a\nwider\r\nb").width, layout("wider").width);
  EXPECT_EQ(layout("").width, 0);
  EXPECT_LT(layout("AV").width, layout("A").width + layout("V").width) << "kerning";
}

TEST_F(Text, BreaksOnlyBetweenWords) {
  const struct {
    const char* text;
    double lines;
  } cases[] = {{"", 1},           {"a\n", 2},       {"unbreakable", 1}, {"one  two\tthree ", 3},
               {"well-known", 2}, {"x -y 1e-5", 3}, {"--watch", 1},     {"1\u00a0m", 1}};
  for (const auto& [text, expected] : cases) EXPECT_DOUBLE_EQ(lines(text, 1), expected) << text;

  const char* sentence = "a text at its own natural width ";
  const double natural = layout(sentence).width;
  EXPECT_DOUBLE_EQ(lines(sentence, static_cast<float>(natural)), 1);
  EXPECT_DOUBLE_EQ(lines(sentence, natural - 1), 2);
}

TEST_F(Text, FallsBackThroughTheStack) {
  const TextLayout mixed = layout("a│b");
  ASSERT_EQ(mixed.glyphs.size(), 3u);
  EXPECT_EQ(mixed.glyphs[1].font, stack_[1]);
  EXPECT_EQ(mixed.glyphs[2].font, stack_[0]);
  EXPECT_EQ(renderer_->layout("a│b", {.stack = {&stack_[1], 1}}).glyphs[0].font, stack_[1]);
  EXPECT_EQ(layout("\xff漢").glyphs.size(), 2u);
  EXPECT_FALSE(renderer_->add_font("not a font"));
}

TEST_F(Text, DrawsInsideItsBoxAndItsClip) {
  const TextLayout text = layout("Hgy\nHgy");
  Scene scene;
  scene.draw_text({}, text, {30.4, 20.3});
  scene.draw_text({}, text, {1e12, -1e12});
  const Rect ink = inked(scene);
  EXPECT_NEAR(ink.x0, 31, 2);
  EXPECT_NEAR(ink.x1, 30.4 + text.width, 2);
  EXPECT_NEAR(ink.y0, 27, 2);
  EXPECT_NEAR(ink.y1, 20.3 + text.height - 2, 2);

  Scene clipped;
  clipped.push_clip({38, 33, 55, 62});
  clipped.append(scene);
  EXPECT_EQ(inked(clipped), (Rect{38, 33, 55, 62}));
}

}  // namespace
}  // namespace platform::vector
