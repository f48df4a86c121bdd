#include "vistrel-paint/build/views.h"

#include <utility>

#include "base/match.h"
#include "sorvel/value/read.h"
#include "vistrel-paint/build/canvases.h"
#include "vistrel-paint/build/settings.h"

namespace vistrel_paint::build {
namespace {

using scene::SceneNode;
using sorvel_eval::eval::Halt;
using value::Child;
using value::ViewVal;

/// How many levels of views may lie below the root.
constexpr std::size_t max_nesting = 8;

/// A part of a view, or why the whole view shows something else: a failure, or for a stop, that it
/// is waiting.
template <class T>
using OrHalt = Result<T, Halt>;

SceneNode failure(std::string text) {
  return SceneNode::Text{.text = std::move(text), .failed = true};
}

SceneNode shown_halt(const Halt& halt) {
  if (halt.is_stop()) return {SceneNode::Text{}, {.running = true}};
  return failure("× " + halt.text());
}

SceneNode or_halt(OrHalt<SceneNode> built) {
  return built ? *std::move(built) : shown_halt(built.error());
}

/// A pending result waits as a stopped one does.
EvalResult settled(Answer answer) {
  return answer.result ? *std::move(answer.result) : std::unexpected(Halt::stopped());
}

std::string text_of(const Value& value) { return value.is_str() ? value.as_str() : value.fmt(); }

std::optional<Rgba> first_color(const Value& value) {
  std::optional<std::vector<Rgba>> colors = value::as_colors(value);
  if (!colors || colors->empty()) return std::nullopt;
  return colors->front();
}

/// Nothing for a colour that is left out, or pending.
OrHalt<std::optional<Rgba>> color_setting(std::string_view view, std::string_view name,
                                          const std::optional<EvalResult>& result) {
  Value stated = TRY(result.value_or(Value::absent()));
  std::optional<Rgba> color = first_color(stated);
  if (color || stated.is_absent()) return color;
  return base::fail("`{}`: `{}` is a Color, and this is {}", view, name, stated.type_name());
}

/// A walk among the cells of a row gives rows of its own, which come before that row.
void append_rows(std::vector<scene::Row>& rows, Host& host, std::span<const Child> children,
                 std::size_t depth) {
  auto append = [&](scene::Row row) {
    if (!row.empty()) rows.push_back(std::move(row));
  };
  scene::Row row;
  for (const Child& child : children) {
    base::match(
        child.form,
        [&](const Child::Node&) {
          Answer answer = host.resolve_held(child.node, true);
          row.push_back(scene_for_answer(host, child.node, std::move(answer), depth + 1));
        },
        [&](const Child::Val& val) {
          row.push_back(scene_for_value(host, child.node, val.value, depth));
        },
        [&](const Child::Failed& failed) { row.push_back(shown_halt(failed.why)); },
        [&](const Child::Walk& walk) {
          for (const Value& item : walk.items) {
            scene::Row walked;
            for (const Value& cell : value::spliced(item)) {
              walked.push_back(scene_for_value(host, child.node, cell, depth));
            }
            append(std::move(walked));
          }
        });
  }
  append(std::move(row));
}

OrHalt<SceneNode> scene_for_block(Host& host, NodeId key, const ViewVal::Block& view,
                                  std::size_t depth) {
  Settings settings(host, key);
  SceneNode::Block block;
  block.gap = settings.length(view.gap).value_or(0);
  block.pad = settings.length(view.pad).value_or(0);
  if (view.width) block.width = settings.length(*view.width);
  if (view.height) block.height = settings.length(*view.height);
  scene::Cell cell{view.controls, settings.place_of(view.place)};
  if (!settings.problems.empty()) return base::fail("`block`: {}", settings.problems.front());

  Answer fill = resolve_child_held(host, view.color);
  Answer border = resolve_child_held(host, view.border);
  cell.running = host.disclose(key, {}, {view.color.node, view.border.node},
                               fill.held || border.held, !fill.result || !border.result);
  block.fill = TRY(color_setting("block", "color", fill.result));
  block.border = TRY(color_setting("block", "border", border.result));

  for (const std::vector<Child>& row : view.rows) append_rows(block.rows, host, row, depth);
  return SceneNode(std::move(block), std::move(cell));
}

OrHalt<SceneNode> scene_for_text(Host& host, NodeId key, const ViewVal::Text& view) {
  Settings settings(host, key);
  scene::Cell cell{view.controls, settings.place_of(view.place)};
  if (!settings.problems.empty()) return base::Failure(settings.problems.front());

  SceneNode::Text text;
  text.color = TRY(color_setting("text", "color", resolve_child(host, view.color)));
  Answer answer = resolve_child_held(host, view.value);
  if (view.value.as<Child::Node>()) {
    cell.running = host.disclose(key, {}, {view.value.node}, answer.held, !answer.result);
  }
  text.text = text_of(TRY(settled(std::move(answer))));
  return SceneNode(std::move(text), std::move(cell));
}

}  // namespace

SceneNode scene_for_view(Host& host, NodeId key, const ViewVal& view, std::size_t depth) {
  if (depth > max_nesting) return failure("view nesting too deep");
  return base::match(
      view.form,
      [&](const value::ElemVal&) {
        return failure(base::format(
            "× a bare `{}` element · put it in a canvas, which states the coordinates it draws "
            "against",
            view.kind_word()));
      },
      [&](const value::ControlVal&) {
        return failure(base::format("× a bare `{}` control · attach it to a view with `with`",
                                    view.kind_word()));
      },
      [&](const ViewVal::Block& block) {
        return or_halt(scene_for_block(host, key, block, depth));
      },
      [&](const ViewVal::Text& text) { return or_halt(scene_for_text(host, key, text)); },
      [&](const auto& canvas) { return scene_for_canvas(host, key, canvas); });
}

SceneNode scene_for_value(Host& host, NodeId key, const Value& value, std::size_t depth) {
  if (!value.is_view()) return readout_scene(value, false);
  return scene_for_view(host, key, value.as_view(), depth + 1);
}

SceneNode scene_for_answer(Host& host, NodeId node, Answer answer, std::size_t depth) {
  bool held = answer.held;
  EvalResult result = settled(std::move(answer));
  if (!result) return shown_halt(result.error());
  if (!result->is_view()) return readout_scene(*result, held);

  bool was_holding = host.holding_layout(held);
  SceneNode built = scene_for_view(host, node, result->as_view(), depth);
  host.holding_layout(was_holding);
  return built;
}

std::optional<sorvel::cmap::Rgb> ground_of(Host& host, const Value& main) {
  const auto* block = main.is_view() ? main.as_view().as<ViewVal::Block>() : nullptr;
  if (!block) return std::nullopt;
  EvalResult stated = settled(resolve_child_held(host, block->color));
  std::optional<Rgba> color = stated ? first_color(*stated) : std::nullopt;
  if (!color) return std::nullopt;
  return sorvel::cmap::rgb_of(*color);
}

SceneNode readout_scene(const Value& value, bool running) {
  return {SceneNode::Text{.text = text_of(value)}, {.running = running}};
}

SceneNode no_main_scene() {
  return SceneNode::Text{
      .text = "this document declares no `main` · write `main = block { <rows> }` to display one"};
}

}  // namespace vistrel_paint::build
