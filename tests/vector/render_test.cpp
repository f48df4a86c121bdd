#include <gtest/gtest.h>

#include <limits>
#include <numbers>

#include "platform/vector/renderer.h"

namespace platform::vector {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = std::numbers::pi;
constexpr Color black{0, 0, 0}, red{1, 0, 0}, blue{0, 0, 1}, white{1, 1, 1};

Pixels render(const Scene& scene, const Color& base = transparent) {
  return make_renderer().value()->render(scene, base, 100, 100).value();
}

double covered_area(const Scene& scene) {
  double area = 0;
  for (const std::uint32_t pixel : render(scene).words) area += (pixel >> 24) / 255.0;
  return area;
}

Path through(std::initializer_list<Point> points) {
  Path path;
  for (const Point point : points) path.empty() ? path.move_to(point) : path.line_to(point);
  return path;
}

template <class Shape>
Scene filled(const Shape& shape) {
  Scene scene;
  scene.fill(black, shape);
  return scene;
}

template <class Shape>
Scene stroked(const Shape& shape, double width, Cap cap = Cap::Round) {
  Scene scene;
  scene.stroke(black, shape, width, cap);
  return scene;
}

TEST(Render, ShapesCoverTheirArea) {
  const struct {
    const char* name;
    Scene scene;
    double area;
  } cases[] = {
      {"reversed rectangle", filled(Rect{30.25, 20.5, 10.5, 10}), 19.75 * 10.5},
      {"sliver", filled(Rect{5.2, 0, 5.6, 50}), 20},
      {"rounded", filled(RoundedRect{{10, 10, 60, 40}, 8}), 1500 - (4 - pi) * 64},
      {"pill", filled(RoundedRect{{10, 10, 70, 30}, 99}), 800 + pi * 100},
      {"dot", filled(Circle{{50.3, 50.1}, 0.5}), pi / 4},
      {"marker", filled(Circle{{50.3, 50.1}, 3}), pi * 9},
      {"disc as a path", filled(outline(Circle{{50, 50}, 40})), pi * 1600},
      {"diamond", filled(through({{50.3, 46}, {54.3, 50}, {50.3, 54}, {46.3, 50}})), 32},
      {"diamond in a corner", filled(through({{0, -4}, {4, 0}, {0, 4}, {-4, 0}})), 8},
      {"twice around", filled(through({{0, 0}, {9, 0}, {0, 8}, {0, 0}, {9, 0}, {0, 8}})), 36},
      {"butt line", stroked(Line{{10, 10}, {40, 50}}, 4, Cap::Butt), 200},
      {"round line", stroked(Line{{10, 10}, {40, 50}}, 4), 200 + pi * 4},
      {"hairline", stroked(Line{{10, 10.3}, {90, 10.3}}, 0.25, Cap::Butt), 20},
      {"round point", stroked(Line{{50, 50}, {50, 50}}, 10), pi * 25},
      {"butt point", stroked(Line{{50, 50}, {50, 50}}, 10, Cap::Butt), 0},
      {"round join", stroked(through({{10, 10}, {50, 10}, {50, 50}}), 8, Cap::Butt), 624 + pi * 4},
      {"frame", stroked(Rect{10, 10, 50, 30}, 2), 240 - (4 - pi)},
      {"vast disc", filled(Circle{{50, 50}, 1e12}), 10'000},
      {"vast triangle", filled(through({{0, 0}, {1e12, 1e12}, {-1e12, 1e12}})), 5000},
      {"vast width", stroked(Line{{0, 40}, {0, 1e15}}, 1e9, Cap::Butt), 6000},
      {"vast line", stroked(Line{{1e300, 50}, {0, 50}}, 2, Cap::Butt), 200},
      {"NaN corner", filled(through({{0, 0}, {50, 0}, {nan, 50}})), 0},
      {"NaN width", stroked(Rect{10, 10, 50, 30}, nan), 0},
  };
  for (const auto& [name, scene, area] : cases) {
    EXPECT_NEAR(covered_area(scene), area, 0.02 + area * 0.01) << name;
  }
}

TEST(Render, SmallPolygonsLookAsLargeOnesDo) {
  const Pixels small = render(filled(through({{9.3, 2.2}, {20.1, 9}, {12, 30.7}, {10, 11.5}})));
  const Pixels general =
      render(filled(through({{9.3, 2.2}, {20.1, 9}, {12, 30.7}, {10, 11.5}, {10, 11.5}})));
  for (std::size_t i = 0; i < small.words.size(); ++i) {
    ASSERT_NEAR(small.words[i] >> 24, general.words[i] >> 24, 16) << "pixel " << i;
  }
}

TEST(Render, BlendsInOrderAndOncePerStroke) {
  Scene scene;
  scene.fill(red, Rect{0, 0, 50, 100});
  scene.stroke({0, 0, 1, 0.5}, through({{10, 50}, {90, 50}, {10, 50}}), 10);
  const Pixels pixels = render(scene);
  EXPECT_EQ(pixels.at(20, 10), 0xffff0000);
  EXPECT_EQ(pixels.at(20, 50), 0xff7f0080);
  EXPECT_EQ(pixels.at(70, 50), 0x80000080);
}

TEST(Render, ClipsNestAndASkippedOneKeepsItsPop) {
  const Scene everything[] = {filled(Rect{0, 0, 100, 100}), filled(Circle{{50, 50}, 99}),
                              filled(outline(Circle{{50, 50}, 99})),
                              filled(outline(Rect{20, 20, 60, 60})),
                              stroked(Line{{0, 0}, {9, 9}}, 400)};
  for (const Scene& inner : everything) {
    Scene scene;
    scene.pop_clip();
    scene.push_clip({10, 10, 50, 50});
    scene.push_clip({30, 30, 90, 90});
    scene.push_clip({nan, 0, 1, 1});
    scene.pop_clip();
    scene.append(inner);
    scene.pop_clip();
    scene.push_clip({12.5, 12.5, 12.5, 40});
    scene.append(inner);
    EXPECT_EQ(covered_area(scene), 400);
  }
}

TEST(Render, RefusesImpossibleSizes) {
  const auto renderer = make_renderer().value();
  EXPECT_FALSE(renderer->render({}, white, 0, 10));
  EXPECT_FALSE(renderer->render({}, white, 10, max_side + 1));
  EXPECT_EQ(renderer->render({}, blue, max_side, 1).value().at(max_side - 1, 0), 0xff0000ff);
}

TEST(Path, RaisesAQuadraticToACubic) {
  Path quadratic, cubic;
  quadratic.quad_to({3, 3}, {6, 0});
  cubic.cubic_to({2, 2}, {4, 2}, {6, 0});
  EXPECT_EQ(quadratic, cubic);
}

}  // namespace
}  // namespace platform::vector
