#include "sorvel/value/element.h"

#include <algorithm>
#include <utility>

namespace sorvel::value {
namespace {

constexpr std::pair<std::string_view, Anchor> compass[] = {
    {"c", {0.5, 0.5}}, {"n", {0.5, 0}}, {"s", {0.5, 1}}, {"e", {1, 0.5}}, {"w", {0, 0.5}},
    {"ne", {1, 0}},    {"nw", {0, 0}},  {"se", {1, 1}},  {"sw", {0, 1}},
};

struct FormFacts {
  std::string_view word;
  std::size_t dimension;  ///< Of the canvas that draws it; a mesh's vertices decide for it.
};

/// In the order of `ElemVal::form`.
constexpr std::array<FormFacts, std::variant_size_v<decltype(ElemVal::form)>> forms = {{
    {"line", 2},
    {"area", 2},
    {"faces", 0},
    {"edges", 0},
    {"marks", 1},
    {"span", 1},
    {"labels", 1},
    {"points", 2},
    {"points", 3},
    {"segments", 2},
    {"labels", 2},
}};
// The array's size leaves a form without its row as empty facts, which no compiler would mention.
static_assert(std::ranges::none_of(forms,
                                   [](const FormFacts& facts) { return facts.word.empty(); }),
              "each form of element has its facts");

std::size_t dimension(const ElemVal& element) {
  if (const auto* faces = element.as<ElemVal::Faces>()) return faces->verts->elem().dim();
  if (const auto* edges = element.as<ElemVal::Edges>()) return edges->verts->elem().dim();
  return forms[element.form.index()].dimension;
}

}  // namespace

std::optional<Anchor> Anchor::parse(std::string_view word) {
  for (const auto& [point, anchor] : compass) {
    if (point == word) return anchor;
  }
  return std::nullopt;
}

Anchor Anchor::at(std::span<const Anchor> anchors, std::size_t i) {
  return anchors[std::min(i, anchors.size() - 1)];
}

std::optional<MeshPer> parse_mesh_per(std::string_view word) {
  if (word == "face" || word == "segment") return MeshPer::Prim;
  if (word == "vertex") return MeshPer::Vertex;
  return std::nullopt;
}

std::string_view ElemVal::kind_word() const { return forms[form.index()].word; }

bool ElemVal::is_1d() const { return dimension(*this) == 1; }

bool ElemVal::is_2d() const { return dimension(*this) == 2; }

bool ElemVal::is_3d() const { return dimension(*this) == 3; }

}  // namespace sorvel::value
