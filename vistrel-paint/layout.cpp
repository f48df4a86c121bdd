#include "vistrel-paint/layout.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/match.h"

namespace vistrel_paint::layout {
namespace {

using scene::Placement;
using scene::Row;
using scene::SceneNode;
using Block = SceneNode::Block;

constexpr Demand flexible{.grow = 1};

paint::TextLayout wrapped(const SceneNode::Text& text, double width, paint::Canvas& canvas) {
  return canvas.laid_out(shown_text(text), fonts::Face::Sans, text_size, std::fmax(width, 1));
}

/// How thick a band is: as it states, or more where a label across it would not fit otherwise.
/// Across the band a label lies at the fraction `c` of the thickness from the middle, so from its
/// anchor it may reach no further than the band's edges, half the thickness out. A label that only
/// a far thicker band would hold, one close to an edge and facing out, may spill into the space
/// beside the band instead, and is left out where none is left.
double band_thickness(const SceneNode::Canvas1D& band, paint::Canvas& canvas) {
  constexpr double most_grown = 3;
  const double stated = band.thickness * canvas.scale();
  double thickness = stated;
  auto need = [&](double reach, double fraction_to_edge) {
    if (fraction_to_edge <= 0 || reach <= fraction_to_edge * thickness) return;
    double needed = reach / fraction_to_edge;
    if (needed <= most_grown * stated) thickness = needed;
  };
  for (const scene::SceneElement1D& element : band.elems) {
    const auto* labels = std::get_if<value::ElemVal::Labels>(&element);
    if (!labels) continue;
    for (std::size_t i = 0; i < labels->strings->size(); ++i) {
      paint::TextSize size = canvas.measure((*labels->strings)[i], label_size);
      auto [ax, ay] = value::Anchor::at(*labels->anchor, i);
      // The label's reach toward the side where the fraction grows (right, or up), and away.
      need(band.along ? (1 - ax) * size.width : ay * size.height, 0.5 - labels->c);
      need(band.along ? ax * size.width : (1 - ay) * size.height, 0.5 + labels->c);
    }
  }
  return thickness;
}

/// The demand of tracks that lie side by side, `gap` apart, with `pad` at both ends.
Demand side_by_side(std::span<const Demand> tracks, double gap, double pad) {
  if (tracks.empty()) return {};
  Demand total{.base = 2 * pad + gap * static_cast<double>(tracks.size() - 1)};
  for (const Demand& track : tracks) {
    total.base += track.base;
    total.grow = std::fmax(total.grow, track.grow);
    total.fill |= track.fill;
  }
  return total;
}

/// The sizes of such tracks in `extent`.
std::vector<double> fitted(std::span<const Demand> tracks, double gap, double pad, double extent) {
  return track_sizes(tracks, std::fmax(extent - side_by_side(tracks, gap, pad).base, 0));
}

/// The tracks of one block, at a canvas's scale.
class Grid {
 public:
  Grid(const Block& block, paint::Canvas& canvas)
      : rows_(block.rows),
        canvas_(canvas),
        gap_(block.gap * canvas.scale()),
        pad_(block.pad * canvas.scale()) {
    for (const Row& row : rows_) columns_ = std::max(columns_, row.size());
  }

  Demand block_width_demand() const { return side_by_side(column_demands(), gap_, pad_); }

  Demand block_height_demand(double width) const {
    if (columns_ == 0) return {};
    return side_by_side(row_demands(column_widths(width)), gap_, pad_);
  }

  std::vector<Slot> slots(const Rect& outer) const {
    Rect inner = outer.inflated(-pad_);
    if (!(inner.width() > 0 && inner.height() > 0)) return {};
    std::vector<double> widths = column_widths(outer.width());
    std::vector<double> heights = fitted(row_demands(widths), gap_, pad_, outer.height());

    std::vector<Slot> slots;
    double y = inner.y0;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      double x = inner.x0;
      for (std::size_t c = 0; c < rows_[r].size(); ++c) {
        double width = cell_width(rows_[r], c, widths);
        slots.push_back({&rows_[r][c], {x, y, x + width, y + heights[r]}});
        x += width + gap_;
      }
      y += heights[r] + gap_;
    }
    return slots;
  }

 private:
  bool spans_columns(const Row& row) const { return row.size() == 1 && columns_ > 1; }

  double cell_width(const Row& row, std::size_t column, std::span<const double> widths) const {
    if (!spans_columns(row)) return widths[column];
    return std::accumulate(widths.begin(), widths.end(), gap_ * static_cast<double>(columns_ - 1));
  }

  /// Texts share the width by weight, since they can wrap.
  Demand width_demand(const SceneNode& cell) const {
    if (const Block* block = cell.as<Block>()) {
      if (block->width) return {*block->width * canvas_.scale()};
      return Grid(*block, canvas_).block_width_demand();
    }
    const auto* band = cell.as<SceneNode::Canvas1D>();
    return band && band->along ? Demand{band_thickness(*band, canvas_)} : flexible;
  }

  std::vector<Demand> column_demands() const {
    std::vector<Demand> columns, cells;
    for (std::size_t c = 0; c < columns_; ++c) {
      cells.clear();
      for (const Row& row : rows_) {
        if (c < row.size() && !spans_columns(row)) cells.push_back(width_demand(row[c]));
      }
      columns.push_back(Demand::of_track(cells));
    }
    return columns;
  }

  std::vector<double> column_widths(double width) const {
    return fitted(column_demands(), gap_, pad_, width);
  }

  std::vector<Demand> row_demands(std::span<const double> widths) const {
    std::vector<Demand> rows, cells;
    for (const Row& row : rows_) {
      cells.clear();
      for (std::size_t c = 0; c < row.size(); ++c) {
        cells.push_back(height_demand(row[c], cell_width(row, c, widths), canvas_));
      }
      rows.push_back(Demand::of_track(cells));
    }
    return rows;
  }

  std::span<const Row> rows_;
  paint::Canvas& canvas_;
  double gap_;
  double pad_;
  std::size_t columns_ = 0;
};

/// The size of a demand that is for exactly so much.
std::optional<double> fixed_size(const Demand& demand) {
  if (demand.grow == 0 && demand.base > 0) return demand.base;
  return std::nullopt;
}

/// Narrows the range from `low` to `high` to `size`, if it is any longer.
void narrow(double& low, double& high, std::optional<double> size, Placement placement) {
  if (!size) return;
  double taken = std::fmin(*size, high - low);
  low += (high - low - taken) * fraction_before(placement);
  high = low + taken;
}

}  // namespace

Demand Demand::of_track(std::span<const Demand> cells) {
  Demand most;
  for (const Demand& cell : cells) {
    most.base = std::fmax(most.base, cell.base);
    most.grow = std::fmax(most.grow, cell.grow);
    most.fill |= cell.fill;
  }
  return most == Demand{} ? flexible : most;
}

std::vector<double> track_sizes(std::span<const Demand> tracks, double free) {
  double weights = 0;
  double fillers = 0;
  for (const Demand& track : tracks) {
    weights += track.grow;
    fillers += track.fill;
  }
  std::vector<double> sizes;
  for (const Demand& track : tracks) {
    double extra = weights > 0 ? track.grow / weights * free : track.fill ? free / fillers : 0;
    sizes.push_back(std::fmax(track.base + extra, 1));
  }
  return sizes;
}

std::optional<double> natural_width(const SceneNode& node, double available,
                                    paint::Canvas& canvas) {
  if (const auto* text = node.as<SceneNode::Text>(); text && !text->failed) {
    return std::ceil(wrapped(*text, available, canvas).width);
  }
  if (const Block* block = node.as<Block>()) {
    return fixed_size(block->width ? Demand{*block->width * canvas.scale()}
                                   : Grid(*block, canvas).block_width_demand());
  }
  if (const auto* band = node.as<SceneNode::Canvas1D>(); band && band->along) {
    return fixed_size({band_thickness(*band, canvas)});
  }
  return std::nullopt;
}

Demand height_demand(const SceneNode& node, double width, paint::Canvas& canvas) {
  return base::match(
      node.form,
      [&](const SceneNode::Text& text) {
        return Demand{wrapped(text, width, canvas).height, text.failed ? 1.0 : 0.0, true};
      },
      [&](const Block& block) {
        return block.height ? Demand{*block.height * canvas.scale()}
                            : Grid(block, canvas).block_height_demand(width);
      },
      [&](const SceneNode::Canvas1D& band) {
        return band.along ? flexible : Demand{band_thickness(band, canvas)};
      },
      [](const auto&) { return flexible; });
}

double fraction_before(Placement placement) {
  return placement == Placement::Start ? 0 : placement == Placement::End ? 1 : 0.5;
}

Rect placed(const SceneNode& node, const Rect& slot, paint::Canvas& canvas) {
  Rect rect = slot;
  if (node.place.justify != Placement::Stretch) {
    narrow(rect.x0, rect.x1, natural_width(node, slot.width(), canvas), node.place.justify);
  }
  if (node.place.align != Placement::Stretch) {
    Demand height = height_demand(node, rect.width(), canvas);
    narrow(rect.y0, rect.y1, fixed_size(height), node.place.align);
  }
  return rect;
}

std::vector<Slot> slots(const Block& block, const Rect& outer, paint::Canvas& canvas) {
  return Grid(block, canvas).slots(outer);
}

}  // namespace vistrel_paint::layout
