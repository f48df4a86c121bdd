#include "vistrel-paint/scene.h"

#include <algorithm>

namespace vistrel_paint::scene {
namespace {

/// For positions, which are large, and which the evaluator's memo keeps the same object.
template <class T>
bool identical(const value::Shared<T>& a, const value::Shared<T>& b) {
  return a.get() == b.get();
}

/// For styles, which a build may make anew.
template <class T>
bool alike(const value::Shared<T>& a, const value::Shared<T>& b) {
  return identical(a, b) || a == b;
}

ArrayRef or_null(const std::optional<ArrayRef>& array) { return array.value_or(ArrayRef()); }

bool equal(const ElemVal::Marks& a, const ElemVal::Marks& b) {
  return a.caps == b.caps && identical(a.at, b.at) && alike(a.across, b.across) &&
         alike(a.angle, b.angle) && alike(a.width, b.width) && alike(a.color, b.color);
}

bool equal(const ElemVal::Span& a, const ElemVal::Span& b) { return a == b; }

bool equal(const ElemVal::Labels& a, const ElemVal::Labels& b) {
  return a.c == b.c && identical(a.at, b.at) && identical(a.strings, b.strings) &&
         alike(a.anchor, b.anchor) && alike(a.color, b.color);
}

bool equal(const ElemVal::Line& a, const ElemVal::Line& b) {
  return a.step == b.step && identical(or_null(a.x), or_null(b.x)) && identical(a.y, b.y) &&
         alike(a.color, b.color) && alike(a.width, b.width);
}

bool equal(const ElemVal::Area& a, const ElemVal::Area& b) {
  return a.step == b.step && identical(a.x, b.x) && identical(a.y0, b.y0) &&
         identical(a.y1, b.y1) && alike(a.color, b.color);
}

bool equal(const ElemVal::Points& a, const ElemVal::Points& b) {
  return a.marker == b.marker && identical(a.x, b.x) && identical(a.y, b.y) &&
         alike(a.size, b.size) && alike(a.color, b.color);
}

bool equal(const ElemVal::Segments& a, const ElemVal::Segments& b) {
  return identical(a.x0, b.x0) && identical(a.y0, b.y0) && identical(a.x1, b.x1) &&
         identical(a.y1, b.y1) && alike(a.color, b.color) && alike(a.width, b.width);
}

bool equal(const ElemVal::Labels2D& a, const ElemVal::Labels2D& b) {
  return identical(a.x, b.x) && identical(a.y, b.y) && identical(a.strings, b.strings) &&
         alike(a.anchor, b.anchor) && alike(a.color, b.color);
}

bool equal(const SceneMesh& a, const SceneMesh& b) {
  return a.arity == b.arity && a.per == b.per && a.display == b.display &&
         identical(a.verts, b.verts) && identical(a.indexes, b.indexes) &&
         alike(a.color, b.color) && alike(or_null(a.width), or_null(b.width));
}

bool equal(const SceneCloud& a, const SceneCloud& b) {
  const ArrayRef* held = std::get_if<ArrayRef>(&a.color);
  const ArrayRef* other = std::get_if<ArrayRef>(&b.color);
  return a.display == b.display && identical(a.at, b.at) && alike(a.size, b.size) &&
         (held && other ? alike(*held, *other) : a.color == b.color);
}

template <class... Cases>
bool equal(const std::variant<Cases...>& a, const std::variant<Cases...>& b);

template <class Canvas>
bool equal_content(const Canvas& a, const Canvas& b) {
  auto equal_elements = [](const auto& x, const auto& y) { return equal(x, y); };
  return a.problems == b.problems && std::ranges::equal(a.elems, b.elems, equal_elements);
}

bool equal(const SceneNode::Text& a, const SceneNode::Text& b) {
  return a.color == b.color && a.text == b.text && a.failed == b.failed;
}

bool equal(const SceneNode::Canvas1D& a, const SceneNode::Canvas1D& b) {
  return a.frame == b.frame && a.thickness == b.thickness && a.along == b.along &&
         equal_content(a, b);
}

bool equal(const SceneNode::Canvas2D& a, const SceneNode::Canvas2D& b) {
  return a.x_frame == b.x_frame && a.y_frame == b.y_frame && a.aspect == b.aspect &&
         equal_content(a, b);
}

bool equal(const SceneNode::Canvas3D& a, const SceneNode::Canvas3D& b) {
  return a.camera == b.camera && a.fov == b.fov && equal_content(a, b);
}

bool equal(const SceneNode::Block& a, const SceneNode::Block& b) {
  return a.fill == b.fill && a.border == b.border && a.width == b.width && a.height == b.height &&
         a.gap == b.gap && a.pad == b.pad && a.rows == b.rows;
}

template <class... Cases>
bool equal(const std::variant<Cases...>& a, const std::variant<Cases...>& b) {
  auto equals_b = [&]<class Case>(const Case& mine) { return equal(mine, std::get<Case>(b)); };
  return a.index() == b.index() && std::visit(equals_b, a);
}

}  // namespace

bool SceneNode::operator==(const SceneNode& other) const {
  return Cell::operator==(other) && equal(form, other.form);
}

}  // namespace vistrel_paint::scene
