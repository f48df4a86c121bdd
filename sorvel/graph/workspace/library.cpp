#include "sorvel/graph/workspace/library.h"

#include <algorithm>
#include <array>
#include <deque>

#include "platform/os/thread.h"
#include "sorvel/syntax/parser.h"

namespace sorvel::embedded {
extern const std::string_view prelude_sorv, camera_sorv, viewpoint_sorv, nav_sorv, color_sorv,
    figure_sorv, widgets_sorv, mesh_sorv;
}

namespace sorvel::graph::workspace {
namespace {

constexpr std::size_t library_size = 8;

struct Source {
  std::string_view file_name;
  const std::string_view* text;
};

constexpr std::array<Source, library_size> sources = {{
    {"prelude.sorv", &embedded::prelude_sorv},
    {"camera.sorv", &embedded::camera_sorv},
    {"viewpoint.sorv", &embedded::viewpoint_sorv},
    {"nav.sorv", &embedded::nav_sorv},
    {"color.sorv", &embedded::color_sorv},
    {"figure.sorv", &embedded::figure_sorv},
    {"widgets.sorv", &embedded::widgets_sorv},
    {"mesh.sorv", &embedded::mesh_sorv},
}};

StdDoc parse(const Source& source) {
  return {source.file_name, *source.text,
          std::make_shared<const ast::Document>(parser::parse_document(*source.text))};
}

// Parsing the library is most of every start of the program, and its documents parse apart: the
// largest on this thread, each other on one of its own.
std::array<StdDoc, library_size> parse_all() {
  auto by_length = [](const Source& a, const Source& b) { return a.text->size() < b.text->size(); };
  std::size_t largest = std::ranges::max_element(sources, by_length) - sources.begin();
  std::array<StdDoc, library_size> parsed;
  std::deque<platform::os::Thread> others;
  for (std::size_t i = 0; i < library_size; ++i) {
    if (i != largest)
      others.emplace_back("library", [&parsed, i] { parsed[i] = parse(sources[i]); });
  }
  parsed[largest] = parse(sources[largest]);
  others.clear();
  return parsed;
}

}  // namespace

std::span<const StdDoc> parsed_std() {
  static const std::array docs = parse_all();
  return docs;
}

}  // namespace sorvel::graph::workspace
