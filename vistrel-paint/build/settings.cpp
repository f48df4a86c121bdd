#include "vistrel-paint/build/settings.h"

#include <cmath>
#include <numbers>

#include "base/match.h"
#include "sorvel/value/fmt.h"
#include "sorvel/value/read.h"

namespace vistrel_paint::build {
namespace {

using value::Child;

/// What stands where a word was expected.
std::string described(const Value& value) {
  return value.is_str() ? base::format("\"{}\"", value.as_str()) : value.type_name();
}

}  // namespace

EvalResult resolve_child(Host& host, const Child& child) {
  return base::match(
      child.form,  //
      [&](const Child::Node&) { return host.resolve(child.node); },
      [](const Child::Val& val) { return EvalResult(val.value); },
      [](const Child::Failed& failed) { return EvalResult(base::Failure(failed.why)); },
      [](const Child::Walk& walk) { return EvalResult(Value::list(walk.items)); });
}

Answer resolve_child_held(Host& host, const Child& child) {
  if (child.as<Child::Node>()) return host.resolve_held(child.node, false);
  return {resolve_child(host, child)};
}

std::optional<Value> Settings::read(const Child& child, std::string_view name) {
  EvalResult result = resolve_child(host_, child);
  if (!result) return report("`{}`: {}", name, result.error().text());
  return *std::move(result);
}

const Value* Settings::held_value(NodeId node) const {
  if (!hold) return nullptr;
  auto found = hold->values.find(node);
  return found == hold->values.end() ? nullptr : &found->second;
}

std::optional<double> Settings::length(const Child& child) {
  std::optional<double> number = value::as_f64(resolve_child(host_, child).value_or(Value()));
  return number && std::isfinite(*number) && *number > 0 ? number : std::nullopt;
}

bool Settings::says(const Child& child, std::string_view word) {
  EvalResult result = resolve_child(host_, child);
  return result && result->is_str() && result->as_str() == word;
}

scene::Placement Settings::placement_of(const Child& child, std::string_view name) {
  if (std::optional<Value> word = read(child, name)) {
    auto placement = word->is_str() ? value::parse_placement(word->as_str()) : std::nullopt;
    if (placement) return *placement;
    report(R"(`{0}` must be one of "start" "center" "end" "stretch"; this `{0}` is {1})", name,
           described(*word));
  }
  return scene::Placement::Stretch;
}

scene::Place Settings::place_of(const value::Placing& placing) {
  return {placement_of(placing.align, "align"), placement_of(placing.justify, "justify")};
}

std::optional<Frame> Settings::frame_of(const Child& child, std::string_view name) {
  const Value* held = held_value(child.node);
  EvalResult stated = held ? EvalResult(*held) : resolve_child(host_, child);
  if (!held) host_.shown(key_, child.node, stated ? std::optional(*stated) : std::nullopt);
  if (!stated) return report("{}", stated.error().text());

  std::optional<Frame> frame = value::as_frame(*stated);
  if (!frame) {
    return report("`{}`: expected something conforming to Frame, got {}", name,
                  stated->type_name());
  }
  if (!std::isfinite(frame->lo) || !std::isfinite(frame->hi)) {
    return report("`{}`: [{}, {}] is not displayable", name, sorvel::fmt::fmt_f64(frame->lo),
                  sorvel::fmt::fmt_f64(frame->hi));
  }
  return frame->lo == frame->hi ? Frame{frame->lo - 1, frame->hi + 1} : *frame;
}

scene::Aspect Settings::aspect_of(const Child& child) {
  if (std::optional<Value> word = read(child, "aspect")) {
    const std::string* text = word->if_str();
    if (text && *text == "equal") return scene::Aspect::Equal;
    if (!text || *text != "free") {
      report(R"(`aspect`: how a canvas fills its track is "free" "equal", and this is {})",
             described(*word));
    }
  }
  return scene::Aspect::Free;
}

std::optional<sorvel::nav::Camera> Settings::camera_of(const Child& child) {
  if (const Value* held = held_value(child.node)) return value::as_camera(*held);

  Value stated = read(child, "camera").value_or(Value::absent());
  std::optional<sorvel::nav::Camera> camera = value::as_camera(stated);
  if (!camera && !stated.is_absent()) {
    report("expected a Camera, got {} — use `Camera(focus, pose, distance)` to create one",
           stated.type_name());
  }
  host_.shown(key_, child.node, camera ? std::optional(stated) : std::nullopt);
  return camera;
}

std::optional<double> Settings::fov_of(const Child& child) {
  Value stated = read(child, "fov").value_or(Value::absent());
  if (stated.is_absent()) return std::nullopt;
  std::optional<double> angle = value::as_f64(stated);
  if (!angle) {
    return report("expected a Scalar angle in radians for `fov`, got {}", stated.type_name());
  }
  if (*angle > 0 && *angle < std::numbers::pi) return angle;
  return report(
      "`fov` is the vertical field of view in radians, which stands between 0 and pi — got {}",
      sorvel::fmt::plain_decimal(*angle));
}

}  // namespace vistrel_paint::build
