#include "sorvel/graph/workspace/library.h"

#include <array>
#include <tuple>

#include "platform/os/thread.h"
#include "sorvel/syntax/concrete.h"

namespace sorvel::embedded {
extern const std::string_view prelude_sorv, camera_sorv, viewpoint_sorv, nav_sorv, color_sorv,
    figure_sorv, widgets_sorv, mesh_sorv;
/// The concrete trees of the same documents, made when the program was built.
extern const std::span<const norlith::tree::Edge> prelude_sorv_tree, camera_sorv_tree,
    viewpoint_sorv_tree, nav_sorv_tree, color_sorv_tree, figure_sorv_tree, widgets_sorv_tree,
    mesh_sorv_tree;
extern const std::span<const std::string_view> tree_kinds, tree_fields;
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
StdDoc lower(const Source& source, const std::shared_ptr<const norlith::tree::Names>& names) {
  return {source.file_name, *source.text,
          std::make_shared<const ast::Document>(
              parser::lower_document(parser::stored_parse(*source.text, *source.tree, names)))};
}

const std::array<StdDoc, library_size>& library() {
  static const std::array docs = lower_std();
  return docs;
}

}  // namespace

std::array<StdDoc, library_size> lower_std() {
  auto names = std::make_shared<const norlith::tree::Names>(norlith::tree::Names{
      {embedded::tree_kinds.begin(), embedded::tree_kinds.end()},
      {embedded::tree_fields.begin(), embedded::tree_fields.end()},
  });
  return std::apply([&](const auto&... source) { return std::array{lower(source, names)...}; },
                    sources);
}

void prepare_std() {
  static const platform::os::Thread lowering("library", [] { library(); });
}

std::span<const StdDoc> parsed_std() { return library(); }

}  // namespace sorvel::graph::workspace
