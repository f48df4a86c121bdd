// Painting a scene. The flat part is drawn on a canvas; meshes and clouds are left as jobs, to be
// drawn over it. Painting cannot fail.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vistrel-paint/mesh.h"
#include "vistrel-paint/paint.h"
#include "vistrel-paint/painter/chrome.h"
#include "vistrel-paint/painter/control.h"
#include "vistrel-paint/scene.h"

namespace vistrel_paint::painter {

/// The whole target of the mesh pass, in device pixels.
struct Viewport {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  Rect rect() const { return {0, 0, static_cast<double>(width), static_cast<double>(height)}; }
};

struct Painted {
  mesh::Jobs jobs;
  std::vector<control::ControlRect> controls;  ///< In painting order.
};

/// How the cells of a grid on a 2D canvas reach the picture: as the mesh pass's triangles, which a
/// device keeps and draws again cheaply from frame to frame, or painted with the flat part, which
/// a picture drawn once needs no device for.
enum class Cells : std::uint8_t { AsMeshes, AsPixels };

/// Lays `scene` out in `root`, and clips it to that.
Painted paint_into(paint::Canvas& canvas, const chrome::Chrome& chrome,
                   const scene::SceneNode& scene, Viewport viewport, const Rect& root, Cells cells);

/// What a document is painted on, which it fills.
struct Sheet {
  Viewport viewport;
  double scale = 1;                           ///< Device pixels to the logical pixel.
  std::optional<sorvel::cmap::Rgb> ground{};  ///< These two give the chrome.
  std::optional<Value> theme{};
};

struct Drawing {
  platform::vector::Scene scene;  ///< For `fonts.renderer()` to render over `background`.
  mesh::Jobs jobs;
  Color background;
};

Drawing paint_document(fonts::Fonts& fonts, const scene::SceneNode& scene, const Sheet& sheet);

/// For `record::json`.
struct Recording {
  std::vector<paint::Op> ops;
  mesh::Jobs jobs;
  paint::Rgba8 background = 0;
};

Recording record_document(fonts::Fonts& fonts, const scene::SceneNode& scene, const Sheet& sheet);

}  // namespace vistrel_paint::painter
