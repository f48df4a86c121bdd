#include "vistrel-paint/mesh.h"

#include <algorithm>
#include <cmath>

namespace vistrel_paint::mesh {
namespace {

/// Appends one leaf of `channel` for `count` points, over which its sites repeat.
void append_leaf(std::vector<float>& out, const ArrayData& channel, std::size_t leaf,
                 std::size_t count) {
  value::Plane plane = channel.plane(leaf).floats();
  std::span<const float> values = plane.elements<float>();
  if (values.size() <= 1) {
    out.insert(out.end(), count, values.empty() ? NAN : values[0]);
    return;
  }
  for (std::size_t done = 0; done < count; done += values.size()) {
    out.insert(out.end(), values.begin(), values.begin() + std::min(values.size(), count - done));
  }
}

bool same_data(const ArrayRef& a, const ArrayRef& b) {
  return a.get() == b.get() || a->same_bytes(*b);
}

bool same_colors(const value::Channel& a, const value::Channel& b) {
  const ArrayRef* held = std::get_if<ArrayRef>(&a);
  const ArrayRef* other = std::get_if<ArrayRef>(&b);
  return held && other ? same_data(*held, *other) : a == b;
}

}  // namespace

bool same_input(const Value& a, const Value& b) {
  const ArrayData* left = a.if_array();
  const ArrayData* right = b.if_array();
  if (left && right) return left == right || left->same_bytes(*right);
  return a == b;
}

bool same_inputs(const Inputs& a, const Inputs& b) {
  return std::ranges::equal(a, b, [](const auto& x, const auto& y) {
    return x.first == y.first && same_input(x.second, y.second);
  });
}

void ChannelFailure::state(std::string text) {
  std::lock_guard lock(mutex_);
  if (!text_) text_ = std::move(text);
}

std::optional<std::string> ChannelFailure::taken() {
  std::lock_guard lock(mutex_);
  return std::exchange(text_, std::nullopt);
}

std::size_t CloudBufs::points() const {
  std::size_t total = 0;
  for (const CloudPart& part : parts) total += part.at->count();
  return total;
}

std::vector<std::vector<float>> CloudBufs::planes(bool colors) const {
  std::vector<std::vector<float>> planes(colors ? 8 : 4);
  for (std::vector<float>& plane : planes) plane.reserve(points());
  for (const CloudPart& part : parts) {
    std::size_t count = part.at->count();
    for (std::size_t axis = 0; axis < 3; ++axis) append_leaf(planes[axis], *part.at, axis, count);
    append_leaf(planes[3], *part.size, 0, count);
    if (!colors) continue;

    const ArrayRef* held = std::get_if<ArrayRef>(&part.color);
    for (std::size_t leaf = 0; leaf < 4; ++leaf) {
      std::vector<float>& plane = planes[4 + leaf];
      if (held) {
        append_leaf(plane, **held, leaf, count);
      } else {
        plane.insert(plane.end(), count, NAN);
      }
    }
  }
  return planes;
}

bool CloudBufs::same(const CloudBufs& other, bool own_colors) const {
  return std::ranges::equal(parts, other.parts, [&](const CloudPart& a, const CloudPart& b) {
    if (a.at.get() != b.at.get() || !same_data(a.size, b.size)) return false;
    if (!a.display || !b.display) return !a.display && !b.display && same_colors(a.color, b.color);
    return a.display->module == b.display->module && (!own_colors || same_colors(a.color, b.color));
  });
}

std::vector<float> StrokeBufs::segment() const {
  std::vector<float> words;
  words.reserve(instance_words * strokes.size());
  auto append = [&](const auto& numbers) {
    for (auto number : numbers) words.push_back(static_cast<float>(number));
  };
  for (const StrokeRec& stroke : strokes) {
    words.push_back(stroke.kind == StrokeRec::Kind::Ribbon ? 1 : 0);
    append(stroke.p0);
    append(stroke.p1);
    words.push_back(stroke.width);
    append(stroke.rgba0);
    append(stroke.rgba1);
  }
  return words;
}

void MeshGroup::hold(MeshDraw draw, std::uint32_t arity) {
  (arity == 3 ? faces : edges).push_back(std::move(draw));
}

}  // namespace vistrel_paint::mesh
