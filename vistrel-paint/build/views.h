// From a document's view to a scene. Building never fails as a whole: what goes wrong becomes text
// in the place where it happened.
#pragma once

#include <cstddef>
#include <optional>

#include "sorvel/value/cmap.h"
#include "vistrel-paint/build/host.h"
#include "vistrel-paint/scene.h"

namespace vistrel_paint::build {

/// `key` is the view's node, and the root has `depth` 0. Hold the `Value` that owns `view` for the
/// whole call, and not just a reference into the host's tables.
scene::SceneNode scene_for_view(Host& host, NodeId key, const value::ViewVal& view,
                                std::size_t depth = 0);

/// A view one level below `depth`, or the readout of any other value.
scene::SceneNode scene_for_value(Host& host, NodeId key, const Value& value, std::size_t depth);

/// What the answer for a node shows as: a waiting cell, its failure, its readout, or its view at
/// `depth`, laid out as held when the answer is. With `depth` 0, the scene of a document's `main`.
scene::SceneNode scene_for_answer(Host& host, NodeId node, Answer answer, std::size_t depth = 0);

/// The background that a document's `main` states: the colour of a block.
std::optional<sorvel::cmap::Rgb> ground_of(Host& host, const Value& main);

/// A Str as it is, and any other value as its display text.
scene::SceneNode readout_scene(const Value& value, bool running);

/// The notice of a document that declares no `main`.
scene::SceneNode no_main_scene();

}  // namespace vistrel_paint::build
