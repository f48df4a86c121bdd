#include "vistrel-paint/painter.h"

#include "vistrel-paint/painter/tree.h"

namespace vistrel_paint::painter {
namespace {

/// Answers the jobs and the background.
std::pair<mesh::Jobs, Color> fill_sheet(paint::Canvas canvas, const scene::SceneNode& scene,
                                        const Sheet& sheet) {
  chrome::Chrome chrome = chrome::Chrome::derive(sheet.ground, sheet.theme);
  const Rect root = sheet.viewport.rect();
  return {paint_into(canvas, chrome, scene, sheet.viewport, root, Cells::AsPixels).jobs, chrome.bg};
}

}  // namespace

Painted paint_into(paint::Canvas& canvas, const chrome::Chrome& chrome,
                   const scene::SceneNode& scene, Viewport viewport, const Rect& root,
                   Cells cells) {
  tree::Painter painter(canvas, chrome, viewport, cells);
  canvas.push_clip(root);
  painter.node(scene, root);
  canvas.pop_clip();
  return std::move(painter).finish();
}

Drawing paint_document(fonts::Fonts& fonts, const scene::SceneNode& scene, const Sheet& sheet) {
  platform::vector::Scene drawn;
  auto [jobs, background] = fill_sheet({drawn, fonts, sheet.scale}, scene, sheet);
  return {std::move(drawn), std::move(jobs), background};
}

Recording record_document(fonts::Fonts& fonts, const scene::SceneNode& scene, const Sheet& sheet) {
  std::vector<paint::Op> ops;
  auto [jobs, background] = fill_sheet({ops, fonts, sheet.scale}, scene, sheet);
  return {std::move(ops), std::move(jobs), paint::rgba8(background)};
}

}  // namespace vistrel_paint::painter
