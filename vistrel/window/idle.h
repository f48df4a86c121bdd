// The turn between events: the session takes its turn, and the window decides whether to draw and
// when to wake.
#pragma once

#include <optional>

#include "vistrel/window/app.h"

namespace vistrel::window {

/// Before the redraw, which it tells whether there is anything to draw.
void idle(App& app);

/// After the redraw, so that what the redraw leaves (a snapshot's notice, a record for the
/// reporter) is taken into account.
std::optional<Clock::time_point> wake_at(App& app);

}  // namespace vistrel::window
