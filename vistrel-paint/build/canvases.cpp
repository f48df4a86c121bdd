#include "vistrel-paint/build/canvases.h"

#include <type_traits>
#include <utility>

#include "base/function_ref.h"
#include "sorvel-eval/builtins/elements/deferred.h"
#include "sorvel/value/read.h"
#include "vistrel-paint/build/settings.h"

namespace vistrel_paint::build {
namespace {

using scene::SceneNode;
using value::Child;
using value::ElemVal;
using value::ViewVal;

mesh::ChannelRef channel_of(Host& host, const Child& child) {
  return child.as<Child::Node>() ? host.channel(child.node, child) : nullptr;
}

/// Whether a canvas whose elements are `Element`s draws what the build makes of a form.
template <class Element, class Drawn>
constexpr bool holds = std::is_constructible_v<Element, std::in_place_type_t<Drawn>, Drawn>;

/// The colours that were left to the display, for when it does not compute them after all.
Result<ArrayRef> realize_channel(Host& host, const value::Deferred& deferred) {
  namespace elements = sorvel_eval::builtins::elements;
  EvalResult result = host.resolve(deferred.node);
  if (is_stopped(result)) {
    return base::fail("`{}`: `{}` is still being computed", deferred.ctor, deferred.key);
  }
  if (!result) return base::Failure(result.error().text());
  ArrayRef colors = TRY(elements::color_values(deferred.ctor, deferred.key, *result));
  if (colors->count() == 1 || colors->count() == deferred.sites) return colors;
  return base::Failure(
      elements::channel_extent(deferred.ctor, deferred.key, colors->count(), deferred.sites));
}

/// What the build of any canvas does, before and after it reads its own settings.
class CanvasBuild {
 public:
  template <class View>
  CanvasBuild(Host& host, NodeId key, const View& view)
      : settings(host, key), host_(host), key_(key), children_(view.elements) {
    cell_ = {view.controls, settings.place_of(view.place)};
    for (const Child& child : children_) nodes_.push_back(child.node);
    settings.hold = host.view_hold(key, nodes_);
    held_ = settings.hold.has_value();
  }

  Settings settings;

  /// Those elements that an `Element` can hold, in order.
  template <class Element>
  std::vector<Element> elements() {
    std::vector<Element> kept;
    for_each_element([&](const ElemVal& element, const Child& child) {
      auto keep = [&]<class Form>(const Form& form) {
        using Drawn = decltype(drawn(form, child));
        static_assert(holds<scene::SceneElement1D, Drawn> || holds<scene::SceneElement2D, Drawn> ||
                          holds<scene::SceneElement3D, Drawn>,
                      "each form of element is drawn by some canvas of the scene");
        if constexpr (holds<Element, Drawn>) {
          kept.emplace_back(drawn(form, child));
        }
      };
      std::visit(keep, element.form);
    });
    return kept;
  }

  /// The display computes the colours of a canvas's only cloud, if the host lets it.
  void color_clouds(std::vector<scene::SceneElement3D>& elements) {
    for (scene::SceneElement3D& element : elements) {
      auto* cloud = std::get_if<scene::SceneCloud>(&element);
      if (!cloud) continue;
      if (cloud_sources_.size() == 1) cloud->display = channel_of(host_, *cloud_sources_[0]);
      const auto* deferred = std::get_if<value::Deferred>(&cloud->color);
      if (cloud->display || !deferred) continue;
      if (Result<ArrayRef> colors = realize_channel(host_, *deferred)) {
        cloud->color = *std::move(colors);
      } else {
        settings.problems.push_back(std::move(colors).error());
      }
    }
  }

  /// `coordinates` are the settings that a hold keeps together with the elements.
  template <class Canvas>
  SceneNode finish(Canvas canvas, std::vector<NodeId> coordinates) {
    canvas.problems = std::move(settings.problems);
    cell_.running =
        host_.disclose(key_, std::move(coordinates), std::move(nodes_), held_, pending_);
    return {std::move(canvas), std::move(cell_)};
  }

 private:
  template <class Form>
  Form drawn(const Form& form, const Child&) {
    return form;
  }

  scene::SceneMesh drawn(const ElemVal::Faces& faces, const Child& child) {
    return {faces.verts, faces.indexes, faces.color, {}, channel_of(host_, child), 3, faces.per};
  }

  scene::SceneMesh drawn(const ElemVal::Edges& edges, const Child& child) {
    return {edges.verts, edges.indexes, edges.color, edges.width, channel_of(host_, child),
            2,           edges.per};
  }

  scene::SceneCloud drawn(const ElemVal::Cloud& cloud, const Child& child) {
    cloud_sources_.push_back(&child);
    return {cloud.color, cloud.at, cloud.size};
  }

  /// Nothing while the child is pending.
  std::optional<EvalResult> result_of(const Child& child) {
    Answer answer = resolve_child_held(host_, child);
    held_ |= answer.held;
    const std::optional<Hold>& hold = settings.hold;
    if (!hold || !hold->nodes.contains(child.node) || child.as<Child::Failed>()) {
      return std::move(answer.result);
    }
    auto kept = hold->results.find(child.node);
    if (kept == hold->results.end()) return std::nullopt;
    return kept->second;
  }

  void for_each_element(base::FunctionRef<void(const ElemVal&, const Child&)> use) {
    for (const Child& child : children_) {
      std::optional<EvalResult> result = result_of(child);
      if (!result) {
        pending_ = true;
      } else if (const auto* refusal = refusal_of(*result)) {
        settings.problems.push_back(refusal->text());
      } else if (result->has_value()) {
        for (const Value& item : value::spliced(**result)) {
          const ElemVal* element = item.is_view() ? item.as_view().as<ElemVal>() : nullptr;
          if (element) use(*element, child);
        }
      }
    }
  }

  Host& host_;
  NodeId key_;
  std::span<const Child> children_;
  std::vector<NodeId> nodes_;
  std::vector<const Child*> cloud_sources_;
  scene::Cell cell_;
  bool held_ = false;
  bool pending_ = false;
};

}  // namespace

SceneNode scene_for_canvas(Host& host, NodeId key, const ViewVal::Canvas1D& view) {
  CanvasBuild build(host, key, view);
  SceneNode::Canvas1D canvas;
  canvas.elems = build.elements<scene::SceneElement1D>();
  canvas.frame = build.settings.frame_of(view.frame, "frame");
  canvas.thickness = build.settings.length(view.thickness).value_or(canvas.thickness);
  canvas.along = build.settings.says(view.along, "y");
  return build.finish(std::move(canvas), {view.frame.node});
}

SceneNode scene_for_canvas(Host& host, NodeId key, const ViewVal::Canvas2D& view) {
  CanvasBuild build(host, key, view);
  SceneNode::Canvas2D canvas;
  canvas.elems = build.elements<scene::SceneElement2D>();
  canvas.x_frame = build.settings.frame_of(view.x, "x");
  canvas.y_frame = build.settings.frame_of(view.y, "y");
  canvas.aspect = build.settings.aspect_of(view.aspect);
  return build.finish(std::move(canvas), {view.x.node, view.y.node});
}

SceneNode scene_for_canvas(Host& host, NodeId key, const ViewVal::Canvas3D& view) {
  CanvasBuild build(host, key, view);
  SceneNode::Canvas3D canvas;
  canvas.elems = build.elements<scene::SceneElement3D>();
  build.color_clouds(canvas.elems);
  canvas.camera = build.settings.camera_of(view.camera);
  canvas.fov = build.settings.fov_of(view.fov);
  return build.finish(std::move(canvas), {view.camera.node});
}

}  // namespace vistrel_paint::build
