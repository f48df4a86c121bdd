// The footer: the document's name, a notice or a hint, and the buttons of the window's actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vistrel-paint/gesture.h"
#include "vistrel/session/session.h"
#include "vistrel/window/panel.h"

namespace vistrel::window::footer {

enum class FooterAct : std::uint8_t {
  Save,
  Discard,
  ResetState,
  NextProblem,
  Retry,
  Log,
  Snapshot,
};

struct Button {
  Rect rect;
  FooterAct act;
};

/// Everything that the footer shows, so that a change of it is a reason to draw.
struct FooterContent {
  std::string notice;
  std::vector<vistrel_paint::gesture::HintPiece> hints;
  std::string file;
  std::uint64_t problems = 0;
  std::uint64_t unsaved = 0;
  std::uint64_t unseen_errors = 0;
  bool notice_is_problem = false;
  bool has_ports = false;
  bool has_state = false;
  bool state_dirty = false;
  bool retriable = false;
  std::optional<FooterAct> hovered;

  bool operator==(const FooterContent&) const = default;
};

struct Inputs {
  vistrel_paint::gesture::ControlRects controls;
  std::optional<Point> hint_pointer;  ///< None over an open screen.
  vistrel_paint::gesture::Focus focus;
  std::optional<std::string> message;  ///< The window's own notice.
  std::uint64_t turn = 0;              ///< Which standing problem the notice shows.
  std::optional<Point> pointer;
  std::span<const Button> buttons;  ///< Of the last frame.
};

FooterContent footer_content(const session::Session& session, const Inputs& inputs);

/// Answers the buttons, in drawing order.
std::vector<Button> paint_footer(Canvas& canvas, const FooterContent& content,
                                 const Chrome& palette, double width, double height);

/// `text` cut, when it is wider than `room`, to its longest prefix that fits with " …" after it.
std::string fit_notice(Canvas& canvas, std::string_view text, double room);

}  // namespace vistrel::window::footer
