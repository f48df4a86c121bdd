#include "tests/builtins/figures.h"

#include "base/match.h"
#include "base/text.h"
#include "sorvel/value/cmap.h"

namespace test {
namespace {

using namespace sorvel::value;

std::string show(double x) { return base::format("{:.4g}", x); }
std::string show(const std::string& text) { return text; }
std::string show(Anchor anchor) { return show(anchor.ax) + "," + show(anchor.ay); }
std::string show(const Rgba& color) { return sorvel::cmap::to_hex(sorvel::cmap::rgb_of(color)); }

std::string show(const ArrayRef& field) {
  std::vector<std::string> sites;
  for (std::size_t site = 0; site < field->count(); ++site) {
    sites.push_back(field->elem().is(ElemKind::Color)
                        ? show(field->color_at(site))
                        : base::join(field->samples_at(site), ",",
                                     [](Sample leaf) { return show(leaf.as_real()); }));
  }
  return "[" + base::join(sites, " ") + "]";
}

std::string show(const std::optional<ArrayRef>& field) { return field ? show(*field) : "-"; }

std::string show(const Channel& channel) {
  if (const auto* held = std::get_if<ArrayRef>(&channel)) return show(*held);
  const Deferred& left = std::get<Deferred>(channel);
  return base::format("{}.{}#{}x{}", left.ctor, left.key, left.node.index, left.sites);
}

template <class T>
std::string show(const Shared<std::vector<T>>& items) {
  return "[" + base::join(*items, " ", [](const T& item) { return show(item); }) + "]";
}

template <class Word>
requires std::is_enum_v<Word> std::string show(Word word) { return show(static_cast<int>(word)); }

template <class... Parts>
std::string parts(const Parts&... part) {
  return (... + (" " + show(part)));
}

}  // namespace

std::string describe(const ElemVal& element) {
  using E = ElemVal;
  std::string record = base::match(
      element.form, [](const E::Line& e) { return parts(e.x, e.y, e.color, e.width, e.step); },
      [](const E::Area& e) { return parts(e.x, e.y0, e.y1, e.color, e.step); },
      [](const E::Faces& e) { return parts(e.verts, e.indexes, e.color, e.per); },
      [](const E::Edges& e) { return parts(e.verts, e.indexes, e.color, e.per, e.width); },
      [](const E::Marks& e) {
        return parts(e.at, e.across, e.angle, e.width, e.color, e.caps[0], e.caps[1]);
      },
      [](const E::Span& e) { return parts(e.lo, e.hi, e.c0, e.c1, e.color); },
      [](const E::Labels& e) { return parts(e.at, e.strings, e.anchor, e.c, e.color); },
      [](const E::Points& e) { return parts(e.x, e.y, e.size, e.color, e.marker); },
      [](const E::Cloud& e) { return parts(e.at, e.size, e.color); },
      [](const E::Segments& e) { return parts(e.x0, e.y0, e.x1, e.y1, e.color, e.width); },
      [](const E::Labels2D& e) { return parts(e.x, e.y, e.strings, e.anchor, e.color); });
  return std::string(element.kind_word()) + record;
}

}  // namespace test
