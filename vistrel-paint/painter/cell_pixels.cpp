#include "vistrel-paint/painter/cell_pixels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "vistrel-paint/painter/chrome.h"

namespace vistrel_paint::painter {
namespace {

using platform::vector::PixelCells;

/// The rasteriser places corners on a grid of this many sub-pixels to the pixel.
constexpr float subpixels = 256;

/// `rows` by `columns` cells over a lattice of vertices numbered row by row. The cell (i, j) has
/// its low corner at the vertex i * (columns + 1) + j, and is the face i * columns + j with the
/// face that lies half the faces after it.
struct Lattice {
  std::size_t rows = 0;
  std::size_t columns = 0;

  std::size_t cells() const { return rows * columns; }
  std::size_t stride() const { return columns + 1; }
};

/// The x of each column of vertices and the y of each row.
struct Lines {
  std::vector<double> xs, ys;
};

/// The elements of `plane` as `T`, shared where they already are.
template <value::Element T>
value::Plane as_kind(const value::Plane& plane) {
  return plane.converted(value::kind_of<T>);
}

/// Whether the faces `first` and `second` are the halves of the cell whose low corner is `low`:
/// each has three of its corners, and the two that each leaves out lie across the cell.
bool halves_cell(std::span<const std::int64_t> first, std::span<const std::int64_t> second,
                 std::int64_t low, std::int64_t stride) {
  const std::int64_t corners[] = {low, low + 1, low + stride + 1, low + stride};
  auto left_out = [&](std::span<const std::int64_t> face) -> int {
    int found = 0, missing = -1;
    for (int k = 0; k < 4; ++k) {
      int held = static_cast<int>(std::ranges::count(face, corners[k]));
      if (held > 1) return -1;
      found += held;
      if (held == 0) missing = k;
    }
    return found == 3 ? missing : -1;
  };
  int a = left_out(first), b = left_out(second);
  return a >= 0 && b >= 0 && (a + 2) % 4 == b;
}

std::optional<Lattice> lattice_of(std::span<const std::int64_t> corners, std::size_t vertices) {
  const std::size_t faces = corners.size() / 3;
  if (faces == 0 || faces % 2 != 0) return std::nullopt;
  const std::size_t half = faces / 2;
  const std::int64_t widest =
      std::max(std::ranges::max(corners.first(3)), std::ranges::max(corners.subspan(3 * half, 3)));
  if (widest < 3) return std::nullopt;
  Lattice lattice{.columns = static_cast<std::size_t>(widest) - 2};
  lattice.rows = half / lattice.columns;
  if (lattice.cells() != half || (lattice.rows + 1) * lattice.stride() != vertices) {
    return std::nullopt;
  }
  const auto stride = static_cast<std::int64_t>(lattice.stride());
  for (std::size_t i = 0; i < lattice.rows; ++i) {
    for (std::size_t j = 0; j < lattice.columns; ++j) {
      const std::size_t cell = i * lattice.columns + j;
      const auto low = static_cast<std::int64_t>(i * lattice.stride() + j);
      if (!halves_cell(corners.subspan(3 * cell, 3), corners.subspan(3 * (cell + half), 3), low,
                       stride)) {
        return std::nullopt;
      }
    }
  }
  return lattice;
}

/// Strictly rising or falling, and finite.
bool is_monotone(std::span<const double> line) {
  auto finite = [](double at) { return std::isfinite(at); };
  return std::ranges::all_of(line, finite) &&
         (std::ranges::adjacent_find(line, std::greater_equal<>()) == line.end() ||
          std::ranges::adjacent_find(line, std::less_equal<>()) == line.end());
}

/// Nothing unless every vertex of a column has its column's x, and of a row its row's y.
std::optional<Lines> lines_of(const value::ArrayData& verts, const Lattice& lattice) {
  if (verts.planes().size() != 2) return std::nullopt;
  const value::Plane x_plane = as_kind<double>(verts.plane(0));
  const value::Plane y_plane = as_kind<double>(verts.plane(1));
  std::span<const double> x = x_plane.elements<double>(), y = y_plane.elements<double>();
  Lines lines{.xs{x.begin(), x.begin() + lattice.stride()}};
  for (std::size_t i = 0; i <= lattice.rows; ++i) {
    const std::size_t first = i * lattice.stride();
    lines.ys.push_back(y[first]);
    if (!std::ranges::equal(x.subspan(first, lattice.stride()), lines.xs) ||
        std::ranges::count(y.subspan(first, lattice.stride()), y[first]) !=
            static_cast<std::ptrdiff_t>(lattice.stride())) {
      return std::nullopt;
    }
  }
  if (!is_monotone(lines.xs) || !is_monotone(lines.ys)) return std::nullopt;
  return lines;
}

bool same_color(const Rgba& a, const Rgba& b) {
  return std::ranges::equal(
      a, b, [](double p, double q) { return p == q || (std::isnan(p) && std::isnan(q)); });
}

/// The four channels of each site of a field of colours.
class Channels {
 public:
  explicit Channels(const value::ArrayData& colors) {
    for (std::size_t k = 0; k < planes_.size(); ++k) planes_[k] = as_kind<double>(colors.plane(k));
  }

  /// As the pass reads it: the last site serves for every later one.
  Rgba operator[](std::size_t site) const {
    site = std::min(site, planes_[0].size() - 1);
    Rgba color;
    for (std::size_t k = 0; k < planes_.size(); ++k) color[k] = planes_[k].elements<double>()[site];
    return color;
  }

 private:
  std::array<value::Plane, 4> planes_;
};

/// Not a number where the pass leaves a cell out: a channel not a number, or no opacity. Nothing
/// where a cell's halves differ or are translucent, since the pass blends those.
std::optional<std::vector<Color>> colors_of(const value::ArrayData& field, const Lattice& lattice) {
  if (field.planes().size() != 4 || field.plane().size() == 0) return std::nullopt;
  const Channels channels(field);
  std::vector<Color> colors;
  colors.reserve(lattice.cells());
  for (std::size_t cell = 0; cell < lattice.cells(); ++cell) {
    const Rgba color = channels[cell];
    if (!same_color(channels[cell + lattice.cells()], color)) return std::nullopt;
    const bool left_out =
        std::ranges::any_of(color, [](double part) { return std::isnan(part); }) ||
        !(static_cast<float>(color[3]) > 0);
    if (left_out) {
      colors.push_back({NAN, NAN, NAN, NAN});
      continue;
    }
    if (static_cast<float>(color[3]) != 1) return std::nullopt;
    colors.push_back(chrome::paint(color));
  }
  return colors;
}

/// One axis of the frame as the pass maps it: the vertex stage's product and sum in floats, then
/// the viewport's scale and offset, which flip y.
struct FrameAxis {
  float slope = 0;
  float offset = 0;
  float scale = 0;
  float shift = 0;

  float clip(double world) const { return slope * static_cast<float>(world) + offset; }

  /// Where a corner at `world` lies, in sub-pixels from the centre of pixel 0.
  std::int64_t edge(double world) const {
    const float window = clip(world) * scale + shift;
    return std::lrint((window - 0.5f) * subpixels);
  }
};

/// For each pixel from `first`, the cell between the two edges that its centre lies between: on
/// the lower edge or past it, and before the higher, as the rasteriser takes a left or top edge
/// and leaves a right or bottom one.
std::vector<std::int32_t> owners(std::vector<std::int64_t> edges, std::uint32_t first,
                                 std::uint32_t count) {
  const bool falling = edges.front() > edges.back();
  if (falling) std::ranges::reverse(edges);
  const std::size_t cells = edges.size() - 1;
  std::vector<std::int32_t> owner(count, PixelCells::none);
  std::size_t k = 0;
  for (std::uint32_t p = 0; p < count; ++p) {
    const auto centre = static_cast<std::int64_t>(first + p) * static_cast<std::int64_t>(subpixels);
    while (k + 1 < cells && edges[k + 1] <= centre) ++k;
    if (edges[k] <= centre && centre < edges[k + 1]) {
      owner[p] = static_cast<std::int32_t>(falling ? cells - 1 - k : k);
    }
  }
  return owner;
}

/// Nothing where a line falls outside the frame, where the pass would clip its triangles.
std::optional<std::vector<std::int64_t>> edges_of(std::span<const double> lines,
                                                  const FrameAxis& axis) {
  std::vector<std::int64_t> edges;
  for (double line : lines) {
    if (!(std::abs(axis.clip(line)) <= 32)) return std::nullopt;
    edges.push_back(axis.edge(line));
  }
  return edges;
}

}  // namespace

std::optional<PixelCells> cell_pixels(const scene::SceneMesh& mesh, const mesh::Matrix& mvp,
                                      const mesh::Scissor& scissor, Viewport viewport) {
  if (mesh.arity != 3 || mesh.per != value::MeshPer::Prim || mesh.display) return std::nullopt;
  const value::Plane corners = as_kind<std::int64_t>(mesh.indexes->plane());
  const std::optional<Lattice> lattice =
      lattice_of(corners.elements<std::int64_t>(), mesh.verts->count());
  if (!lattice) return std::nullopt;
  const std::optional<Lines> lines = lines_of(*mesh.verts, *lattice);
  if (!lines) return std::nullopt;
  std::optional<std::vector<Color>> colors = colors_of(*mesh.color, *lattice);
  if (!colors) return std::nullopt;

  const float half_width = static_cast<float>(viewport.width) / 2;
  const float half_height = static_cast<float>(viewport.height) / 2;
  const FrameAxis x{mvp[0], mvp[12], half_width, half_width};
  const FrameAxis y{mvp[5], mvp[13], -half_height, half_height};
  std::optional<std::vector<std::int64_t>> x_edges = edges_of(lines->xs, x);
  std::optional<std::vector<std::int64_t>> y_edges = edges_of(lines->ys, y);
  if (!x_edges || !y_edges) return std::nullopt;

  auto within = [](std::uint32_t start, std::uint32_t length, std::uint32_t side) {
    return start < side ? std::min(length, side - start) : 0;
  };
  const std::uint32_t width = within(scissor.x, scissor.width, viewport.width);
  const std::uint32_t height = within(scissor.y, scissor.height, viewport.height);
  return PixelCells{.x0 = static_cast<std::int32_t>(scissor.x),
                    .y0 = static_cast<std::int32_t>(scissor.y),
                    .columns = owners(std::move(*x_edges), scissor.x, width),
                    .rows = owners(std::move(*y_edges), scissor.y, height),
                    .row_length = lattice->columns,
                    .colors = std::move(*colors)};
}

}  // namespace vistrel_paint::painter
