#include "sorvel/graph/workspace/library.h"

#include <array>

#include "sorvel/syntax/parser.h"

namespace sorvel::embedded {
extern const std::string_view prelude_sorv, camera_sorv, viewpoint_sorv, nav_sorv, color_sorv,
    figure_sorv, widgets_sorv, mesh_sorv;
}

namespace sorvel::graph::workspace {
namespace {

StdDoc parse(std::string_view file_name, std::string_view text) {
  return {file_name, text, std::make_shared<const ast::Document>(parser::parse_document(text))};
}

}  // namespace

std::span<const StdDoc> parsed_std() {
  static const std::array docs = {
      parse("prelude.sorv", embedded::prelude_sorv),
      parse("camera.sorv", embedded::camera_sorv),
      parse("viewpoint.sorv", embedded::viewpoint_sorv),
      parse("nav.sorv", embedded::nav_sorv),
      parse("color.sorv", embedded::color_sorv),
      parse("figure.sorv", embedded::figure_sorv),
      parse("widgets.sorv", embedded::widgets_sorv),
      parse("mesh.sorv", embedded::mesh_sorv),
  };
  return docs;
}

}  // namespace sorvel::graph::workspace
