// Reading the settings of a view. A reader always answers: what it cannot use becomes a default,
// and for most of them one line among the view's problems.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vistrel-paint/build/host.h"
#include "vistrel-paint/scene.h"

namespace vistrel_paint::build {

/// What a child gives. Only one that is still a node goes to the host: any other may read a binder,
/// which the host could not bind.
EvalResult resolve_child(Host& host, const value::Child& child);
Answer resolve_child_held(Host& host, const value::Child& child);

/// The settings of one view.
class Settings {
 public:
  Settings(Host& host, NodeId key) : host_(host), key_(key) {}

  std::optional<Hold> hold;  ///< Its frames and its camera are shown in place of current ones.
  std::vector<std::string> problems;

  /// A finite number above 0. Anything else is no problem, and no length either.
  std::optional<double> length(const value::Child& child);

  /// Whether the setting is this text.
  bool says(const value::Child& child, std::string_view word);

  scene::Place place_of(const value::Placing& placing);

  /// Finite, and opened to a width of 2 when its ends meet.
  std::optional<Frame> frame_of(const value::Child& child, std::string_view name);

  scene::Aspect aspect_of(const value::Child& child);
  std::optional<sorvel::nav::Camera> camera_of(const value::Child& child);
  std::optional<double> fov_of(const value::Child& child);

 private:
  template <class... Args>
  std::nullopt_t report(base::Template<Args...> text, const Args&... args) {
    problems.push_back(base::format(text, args...));
    return std::nullopt;
  }

  /// Reports a refusal under the setting's name.
  std::optional<Value> read(const value::Child& child, std::string_view name);
  const Value* held_value(NodeId node) const;
  scene::Placement placement_of(const value::Child& child, std::string_view name);

  Host& host_;
  NodeId key_;
};

}  // namespace vistrel_paint::build
