// A document taken to a scene, and a scene to what is drawn of it.
#pragma once

#include <gmock/gmock.h>

#include "tests/support/document.h"
#include "vistrel-paint/build/views.h"
#include "vistrel-paint/painter.h"
#include "vistrel-paint/record.h"

namespace vistrel_paint {

using scene::SceneNode;

inline fonts::Fonts& test_fonts() {
  static fonts::Fonts fonts = fonts::font_context().value();
  return fonts;
}

/// Each operation as the record spells it, without the quotes and commas.
inline std::vector<std::string> spelled(std::span<const paint::Op> ops) {
  std::string json = record::json(1, 1, 0, ops, 1);
  std::vector<std::string_view> lines = base::lines(json);
  std::vector<std::string> spelled;
  for (std::string_view line : std::span(lines).subspan(8, ops.size())) {
    std::string bare = base::replace_all(base::replace_all(base::trim(line), ",", ""), "\"", "");
    spelled.push_back(bare.substr(1, bare.size() - 2));
  }
  return spelled;
}

struct Picture : painter::Painted {
  std::vector<std::string> drawn;  ///< Without the clips.
};

struct Figure : test::Document {
  explicit Figure(std::string_view source) : Document(source) {
    EXPECT_THAT(messages, testing::IsEmpty()) << source;
  }

  SceneNode scene(build::Host& host) {
    return build::scene_for_answer(host, node("main"), {eval("main")});
  }

  SceneNode scene() {
    build::Sync host(graph, evaluator);
    return scene(host);
  }

  Picture paint(std::uint32_t width = 100, std::uint32_t height = 100, double scale = 1) {
    std::vector<paint::Op> ops;
    paint::Canvas canvas(ops, test_fonts(), scale);
    painter::Viewport viewport{width, height};
    auto chrome = painter::chrome::Chrome::derive({}, {});
    Picture picture{painter::paint_into(canvas, chrome, scene(), viewport, viewport.rect(),
                                        painter::Cells::AsMeshes),
                    {}};
    std::erase_if(ops, [](auto& op) {
      return op.template is<paint::Op::Clip>() || op.template is<paint::Op::Unclip>();
    });
    picture.drawn = spelled(ops);
    return picture;
  }
};

}  // namespace vistrel_paint
