// Events: the keys of the screens, the document and the window; presses, drags and the wheel on
// the figure's controls; and closing, which guards the values that are not saved. What the
// controls ask waits in `App::asks` until the session takes it.
#pragma once

#include "vistrel/window/app.h"

namespace vistrel::window {

/// Answers false when the window is to close.
bool handle(App& app, const platform::shell::Event& event);

/// Asks for the values of the `hover` controls under the pointer: each time with `eager`, and
/// otherwise only those that have changed.
void state_hover(App& app, bool eager);

/// Gives the session what the controls have asked since it last took it, coalesced.
void apply_pending(App& app);

}  // namespace vistrel::window
