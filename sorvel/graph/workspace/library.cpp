#include "sorvel/graph/workspace/library.h"

#include <array>
#include <tuple>

#include "sorvel/syntax/concrete.h"

namespace sorvel::embedded {
extern const std::string_view prelude_sorv, camera_sorv, viewpoint_sorv, nav_sorv, color_sorv,
    figure_sorv, widgets_sorv, mesh_sorv;
/// The concrete trees of the same documents, made when the program was built.
extern const std::span<const norlith::tree::Edge> prelude_sorv_tree, camera_sorv_tree,
    viewpoint_sorv_tree, nav_sorv_tree, color_sorv_tree, figure_sorv_tree, widgets_sorv_tree,
    mesh_sorv_tree;
}  // namespace sorvel::embedded

namespace sorvel::graph::workspace {
namespace {

struct Source {
  std::string_view file_name;
  const std::string_view* text;
  const std::span<const norlith::tree::Edge>* tree;
};

constexpr std::array<Source, library_size> sources = {{
    {"prelude.sorv", &embedded::prelude_sorv, &embedded::prelude_sorv_tree},
    {"camera.sorv", &embedded::camera_sorv, &embedded::camera_sorv_tree},
    {"viewpoint.sorv", &embedded::viewpoint_sorv, &embedded::viewpoint_sorv_tree},
    {"nav.sorv", &embedded::nav_sorv, &embedded::nav_sorv_tree},
    {"color.sorv", &embedded::color_sorv, &embedded::color_sorv_tree},
    {"figure.sorv", &embedded::figure_sorv, &embedded::figure_sorv_tree},
    {"widgets.sorv", &embedded::widgets_sorv, &embedded::widgets_sorv_tree},
    {"mesh.sorv", &embedded::mesh_sorv, &embedded::mesh_sorv_tree},
}};

/// The tree of each document was made when the program was built, so only its lowering is left.
StdDoc lower(const Source& source) {
  return {source.file_name, *source.text,
          std::make_shared<const ast::Document>(
              parser::lower_document(parser::stored_parse(*source.text, *source.tree)))};
}

}  // namespace

std::array<StdDoc, library_size> lower_std() {
  return std::apply([](const auto&... source) { return std::array{lower(source)...}; }, sources);
}

std::span<const StdDoc> parsed_std() {
  static const std::array docs = lower_std();
  return docs;
}

}  // namespace sorvel::graph::workspace
