#include "sorvel/value/view.h"

#include <algorithm>

#include "base/match.h"

namespace sorvel::value {
namespace {

std::size_t deepest(std::span<const Value> values) {
  std::size_t depth = 0;
  for (const Value& value : values) depth = std::max(depth, value.depth());
  return depth;
}

std::size_t deepest(const Child& child) {
  if (const auto* held = child.as<Child::Val>()) return held->value.depth();
  if (const auto* walk = child.as<Child::Walk>()) return deepest(walk->items);
  return 0;
}

std::size_t deepest(const SlotFrame& frame) {
  return base::match(
      frame,
      [](const FoldFrame& fold) {
        return std::max(fold.acc.depth(), fold.elem ? fold.elem->depth() : 0);
      },
      [](const SiteFrame& site) {
        std::size_t depth = 0;
        for (const SiteElem& name : site.elems) depth = std::max(depth, name.value.depth());
        return depth;
      },
      [](const GestureFrame& gesture) { return gesture.payload.depth(); });
}

std::size_t deepest(const ControlVal& control) {
  std::size_t depth = deepest(control.state);
  for (const Write& write : control.writes) {
    for (const auto& [slot, frame] : write.bound) depth = std::max(depth, deepest(frame));
  }
  return depth;
}

}  // namespace

std::optional<Placement> parse_placement(std::string_view word) {
  if (word == "start") return Placement::Start;
  if (word == "center") return Placement::Center;
  if (word == "end") return Placement::End;
  if (word == "stretch") return Placement::Stretch;
  return std::nullopt;
}

std::string_view ViewVal::kind_word() const {
  using Word = std::string_view;
  return base::match(
      form, [](const ElemVal& element) { return element.kind_word(); },
      [](const ControlVal& control) { return name(control.kind); },
      [](const Canvas1D&) { return Word("canvas1d"); },
      [](const Canvas2D&) { return Word("canvas2d"); },
      [](const Canvas3D&) { return Word("canvas3d"); }, [](const Block&) { return Word("block"); },
      [](const Text&) { return Word("text"); });
}

const std::vector<Child>* ViewVal::elements() const {
  return base::match(form, [](const auto& view) -> const std::vector<Child>* {
    if constexpr (requires { view.elements; }) return &view.elements;
    return nullptr;
  });
}

const std::vector<ControlVal>* ViewVal::controls() const {
  return base::match(form, [](const auto& view) -> const std::vector<ControlVal>* {
    if constexpr (requires { view.controls; }) return &view.controls;
    return nullptr;
  });
}

std::vector<ControlVal>* ViewVal::controls() {
  return const_cast<std::vector<ControlVal>*>(std::as_const(*this).controls());
}

const Placing* ViewVal::place() const {
  return base::match(form, [](const auto& view) -> const Placing* {
    if constexpr (requires { view.place; }) return &view.place;
    return nullptr;
  });
}

std::vector<const Child*> ViewVal::children() const {
  std::vector<const Child*> all;
  auto add = [&all](const auto&... settings) { (all.push_back(&settings), ...); };
  auto add_cells = [&add](const std::vector<Child>& cells) {
    for (const Child& cell : cells) add(cell);
  };
  if (elements()) add_cells(*elements());
  base::match(
      form, [](const ElemVal&) {}, [](const ControlVal&) {},
      [&](const Canvas1D& canvas) { add(canvas.frame, canvas.thickness, canvas.along); },
      [&](const Canvas2D& canvas) { add(canvas.x, canvas.y, canvas.aspect); },
      [&](const Canvas3D& canvas) { add(canvas.camera, canvas.fov); },
      [&](const Text& text) { add(text.value, text.color); },
      [&](const Block& block) {
        for (const std::vector<Child>& row : block.rows) add_cells(row);
        add(block.gap, block.pad, block.color, block.border);
        if (block.width) add(*block.width);
        if (block.height) add(*block.height);
      });
  if (place()) add(place()->align, place()->justify);
  return all;
}

std::size_t ViewVal::inner_depth() const {
  if (const auto* control = as<ControlVal>()) return deepest(*control);
  std::size_t depth = 0;
  for (const Child* child : children()) depth = std::max(depth, deepest(*child));
  if (controls()) {
    for (const ControlVal& control : *controls()) depth = std::max(depth, deepest(control));
  }
  return depth;
}

}  // namespace sorvel::value
