// Grid layout: what each node demands of its column and its row, and what they then get. Results
// are in device pixels.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vistrel-paint/paint.h"
#include "vistrel-paint/scene.h"

namespace vistrel_paint::layout {

/// The size of a text cell's letters.
inline constexpr float text_size = 16;

/// The size of labels and notes.
inline constexpr float label_size = 11;

/// An empty text keeps its place by showing an ellipsis.
inline std::string_view shown_text(const scene::SceneNode::Text& cell) {
  return cell.text.empty() ? std::string_view("…") : cell.text;
}

/// What a node, or a whole track (a column or a row), asks of one axis.
struct Demand {
  double base = 0;    ///< What its content needs.
  double grow = 0;    ///< Its weight in the sharing of the free space.
  bool fill = false;  ///< It takes an equal share of that space when no track has a weight.

  /// The most of each. A track whose cells demand nothing at all still gets a weight.
  static Demand of_track(std::span<const Demand> cells);

  bool operator==(const Demand&) const = default;
};

/// Shares out `free` on top of the bases. No track is smaller than a pixel.
std::vector<double> track_sizes(std::span<const Demand> tracks, double free);

/// The width at which the node stops in a wider slot; nothing for one that takes any width.
std::optional<double> natural_width(const scene::SceneNode& node, double available,
                                    paint::Canvas& canvas);

Demand height_demand(const scene::SceneNode& node, double width, paint::Canvas& canvas);

/// The rectangle of a node that stands in `slot`.
Rect placed(const scene::SceneNode& node, const Rect& slot, paint::Canvas& canvas);

/// How much of the spare room lies before what is placed so. What cannot stretch is centred.
double fraction_before(scene::Placement placement);

struct Slot {
  const scene::SceneNode* cell;
  Rect rect;
};

/// The slots of a block that is painted in `outer`, row by row. They overflow it when the cells
/// need more; there are none when the padding leaves no room.
std::vector<Slot> slots(const scene::SceneNode::Block& block, const Rect& outer,
                        paint::Canvas& canvas);

}  // namespace vistrel_paint::layout
