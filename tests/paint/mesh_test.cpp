#include <cmath>

#include "tests/paint/figure.h"

namespace vistrel_paint {
namespace {

using testing::ElementsAre;
using testing::FloatNear;
using testing::Pointwise;

constexpr std::string_view given = R"(use std::{Camera}
flat = array([vec(0.0, 0.0), vec(1.0, 0.0), vec(0.0, 1.0)])
solid = array([vec(0.0, 0.0, -1.0), vec(1.0, 2.0, 0.0), vec(0.0, 1.0, 1.0)])
slab = array([vec(-1.0, 0.0, 0.0), vec(0.0, 1.0, 2.0), vec(1.0, 0.0, 1.0)])
front = Camera(vec(0.0, 1.0, 0.0), rot(vec(0.0, 0.0, 0.0)), 8.0)  # looks down x, with z up
)";

mesh::MeshGroup group_of(std::string_view view, double scale = 1) {
  return Figure(base::format("{}main = {}", given, view)).paint(200, 100, scale).jobs.at(0);
}

/// Where the mesh pass puts a point of a 200 by 100 target: in pixels, and then in depth.
std::array<float, 3> landing(const mesh::Matrix& mvp, std::array<float, 3> at) {
  auto row = [&](int r) {
    return mvp[r] * at[0] + mvp[4 + r] * at[1] + mvp[8 + r] * at[2] + mvp[12 + r];
  };
  return {(row(0) / row(3) + 1) * 100, (1 - row(1) / row(3)) * 50, row(2) / row(3)};
}

auto lands_at(float x, float y, float depth) {
  return Pointwise(FloatNear(1e-3f), std::array{x, y, depth});
}

TEST(Meshes, InAPlaneLieInFrontOfThoseBefore) {
  mesh::MeshGroup group = group_of(R"(block : { pad: 10 } { canvas2d([1, 3], [0, 4]) {
    faces(flat, [0, 1, 2]), edges(flat, [0, 1, 1, 2]), faces(flat, [2, 1, 0])
  } })");
  EXPECT_THAT(landing(group.faces.at(0).job.mvp, {1, 0, 0}), lands_at(10, 90, 0.75));
  EXPECT_THAT(landing(group.edges.at(0).job.mvp, {3, 4, 0}), lands_at(190, 10, 0.5));
  EXPECT_THAT(landing(group.faces.at(1).job.mvp, {2, 2, 0}), lands_at(100, 50, 0.25));
  EXPECT_EQ(group.edges[0].job.prims, 2u);
  EXPECT_EQ(group.edges[0].job.dim, 2u);
}

TEST(Meshes, StayInsideABlockThatTheirCanvasOverflows) {
  mesh::MeshGroup group = group_of(R"(block {
    block : { height: 30 } { block : { height: 80 } { canvas3d { faces(solid, [0, 1, 2]) } } }
  })");
  EXPECT_EQ(group.faces.at(0).job.scissor, (mesh::Scissor{0, 0, 200, 30}));
}

TEST(Meshes, LookAlikeInTheFocusPlaneThroughEitherLens) {
  auto through = [](std::string_view lens) {
    return group_of(base::format(
        "canvas3d : {{ camera: front{} }} {{ faces(slab, [0, 1, 2]), edges(slab, [0, 1]) }}",
        lens));
  };
  mesh::MeshGroup flat = through("");
  EXPECT_THAT(landing(flat.faces.at(0).job.mvp, {0, 3, 4}), lands_at(125, 0, 0.5));
  EXPECT_THAT(landing(flat.faces[0].job.mvp, {1.1f, 1, 0}), lands_at(100, 50, 0));
  EXPECT_THAT(flat.faces[0].job.lift, ElementsAre(0, 0, 0));
  EXPECT_THAT(flat.edges.at(0).job.lift, lands_at(0.0022f, 0, 0));

  mesh::Matrix deep = through(", fov: pi / 2").faces.at(0).job.mvp;  // The eye is 4 away.
  EXPECT_THAT(landing(deep, {0, 3, 4}), lands_at(125, 0, 0.6375f));
  EXPECT_THAT(landing(deep, {1.1f, 1, 2.9f}), lands_at(100, 0, 0));
  EXPECT_THAT(landing(deep, {-1.1f, 1, 0}), lands_at(100, 50, 1));
}

TEST(Meshes, WithoutACameraFitTheirFiniteData) {
  mesh::Stream stream =
      group_of("canvas3d { points(array([vec(5.0, 6.0, 7.0), vec(0.0 / 0.0, 0.0, 0.0)])) }")
          .clouds.at(0);
  EXPECT_THAT(landing(stream.job.mvp, {5, 6, 7}), lands_at(100, 50, 0.5));
}

TEST(Strokes, AreRibbonsAndThenTheWidestCapOfEachVertex) {
  mesh::MeshGroup group = group_of(R"(canvas3d { edges(solid, [2, 1, 1, 0, 0, 2]) : {
    width: [2.0, 3.0, 0.0], color: [rgb(1, 0, 0), rgb(0, 0, 1), rgb(0, 1, 0)]
  } })",
                                   2);
  EXPECT_TRUE(group.edges.empty());
  const std::vector<float> instances = {
      1, 0, 1, 1,  1, 2, 0,  4, 1, 0, 0, 1, 1, 0, 0, 1,  //
      1, 1, 2, 0,  0, 0, -1, 6, 0, 0, 1, 1, 0, 0, 1, 1,  //
      0, 0, 0, -1, 0, 0, -1, 6, 0, 0, 1, 1, 0, 0, 1, 1,  //
      0, 1, 2, 0,  1, 2, 0,  6, 0, 0, 1, 1, 0, 0, 1, 1,  //
      0, 0, 1, 1,  0, 1, 1,  4, 1, 0, 0, 1, 1, 0, 0, 1,
  };
  EXPECT_EQ(group.clouds.at(0).strokes.segment(), instances);
}

TEST(Clouds, AreFlattenedPartAfterPartAndKeptWhileTheirDataStand) {
  mesh::CloudBufs cloud = group_of(R"(canvas3d {
    points(solid) : { size: [1, 2, 3], color: rgb(1, 0, 0) }
    points(solid[1..2]) : { size: 9 }
  })")
                              .clouds.at(0)
                              .cloud;
  mesh::CloudBufs deferred = cloud;
  deferred.parts[1].color = value::Deferred{NodeId(1), cloud.parts[1].size->elem(), "", ""};
  std::vector<std::vector<float>> planes = deferred.planes(true);
  EXPECT_THAT(planes.at(1), ElementsAre(0, 2, 1, 2));
  EXPECT_THAT(planes.at(3), ElementsAre(1, 2, 3, 9));
  EXPECT_THAT(planes.at(4), ElementsAre(1, 1, 1, testing::IsNan()));

  mesh::CloudBufs copied = cloud;
  copied.parts[0].size = *cloud.parts[0].size;
  EXPECT_TRUE(copied.same(cloud, true));
  copied.parts[0].at = *cloud.parts[0].at;
  EXPECT_FALSE(copied.same(cloud, true));

  EXPECT_FALSE(deferred.same(cloud, false));
  cloud.parts[1].display = deferred.parts[1].display = std::make_shared<mesh::Channel>();
  EXPECT_TRUE(deferred.same(cloud, false));
  EXPECT_FALSE(deferred.same(cloud, true));
}

}  // namespace
}  // namespace vistrel_paint
