#include "vistrel/window/input.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/format.h"
#include "base/utf8.h"
#include "platform/os/interrupt.h"
#include "sorvel/present/trace.h"

namespace vistrel::window {
namespace {

namespace gesture = vistrel_paint::gesture;
namespace shell = platform::shell;
using shell::Key;

constexpr double drag_threshold = 3;
constexpr double zoom_per_line = 0.8;

/// The name that a document's `key` control gives the key, if any.
std::optional<std::string> doc_key_name(const shell::KeyPressed& pressed) {
  switch (pressed.key) {
    case Key::Left: return "left";
    case Key::Right: return "right";
    case Key::Up: return "up";
    case Key::Down: return "down";
    case Key::Space: return "space";
    case Key::Enter: return "enter";
    case Key::Escape: return "escape";
    case Key::Character: {
      const std::string& text = pressed.text;
      bool named = text.size() == 1 &&
                   ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= '0' && text[0] <= '9'));
      return named ? std::optional(text) : std::nullopt;
    }
    case Key::Tab:
    case Key::Home:
    case Key::End:
    case Key::PageUp:
    case Key::PageDown: return std::nullopt;
  }
  return std::nullopt;
}

bool is_key_control(const ControlRect& rect, std::string_view name) {
  if (rect.control.kind != sorvel::value::ControlKind::Key || rect.control.state.empty()) {
    return false;
  }
  const std::string* key = rect.control.state.front().if_str();
  return key && *key == name;
}

void append(gesture::Asks& to, gesture::Asks asks) {
  std::ranges::move(asks, std::back_inserter(to));
}

}  // namespace

void state_hover(App& app, bool eager) {
  if (!app.window) return;
  gesture::Asks owing =
      gesture::hover_owing(app.session->evaluator(),
                           gesture::hover_state(app.window->controls, app.footer_pointer()), eager);
  for (const auto& ask : owing) {
    if (eager || std::ranges::find(app.window->hover, ask) == app.window->hover.end()) {
      app.asks.push_back(ask);
    }
  }
  app.window->hover = std::move(owing);
}

void apply_pending(App& app) {
  if (app.asks.empty()) return;
  app.session->apply_controls(gesture::coalesce(std::exchange(app.asks, {})));
}

namespace {

void toggle_log(App& app) {
  app.log_view.open = !app.log_view.open;
  if (app.log_view.open) {
    app.table.open = false;
    log::shared()->unseen_errors = 0;
    app.log_view.scroll = 0;
    app.log_view.carry = 0;
  }
  app.mark_dirty();
}

void toggle_table(App& app) {
  app.table.open = !app.table.open;
  if (app.table.open) {
    app.log_view.open = false;
    app.table.scroll = 0;
    app.table.key.reset();
  }
  app.mark_dirty();
}

void move_focus(App& app, gesture::Focus focus) {
  if (focus && focus != app.focus) app.flash.emplace(*focus, Clock::now());
  if (!focus) app.flash.reset();
  app.focus = focus;
}

/// Why `s` saves nothing for a document that came on standard input.
constexpr std::string_view no_file =
    "the document came on standard input, with no file to save into";

void footer_act(App& app, footer::FooterAct act) {
  using footer::FooterAct;
  // A drag in the same batch of events is saved, discarded or reset with the rest.
  apply_pending(app);
  switch (act) {
    case FooterAct::Save:
      if (!app.session->has_file()) {
        app.say(std::string(no_file));
        break;
      }
      app.session->flush();
      app.close_warned = false;
      break;
    case FooterAct::Discard:
      if (app.session->pending_ports().empty()) {
        app.say("the disk already reads the document");
      } else {
        app.session->reset_ports();
      }
      break;
    case FooterAct::ResetState:
      if (app.session->state_dirty()) {
        app.session->reset_state();
      } else {
        app.say("state is at its initials");
      }
      break;
    case FooterAct::NextProblem: ++app.footer_turn; break;
    case FooterAct::Retry: app.session->retry(); break;
    case FooterAct::Log: toggle_log(app); break;
    case FooterAct::Snapshot: app.snapshot_due = true; break;
  }
  app.mark_dirty();
}

bool close_requested(App& app) {
  // A drag in the same batch of events counts.
  apply_pending(app);
  std::size_t unsaved = app.session->pending_ports().size();
  if (unsaved == 0) return true;
  if (app.close_warned) {
    log::record(log::Level::Info,
                base::format("closed with {} unsaved value(s) discarded", unsaved));
    return true;
  }
  app.close_warned = true;
  app.say(base::format("{} unsaved {} — {}, close again discards", unsaved,
                       unsaved == 1 ? "value" : "values",
                       app.session->has_file() ? "s saves" : no_file));
  app.mark_dirty();
  return false;
}

/// How long a second Ctrl-C closes the window after the first has held it back.
constexpr std::chrono::seconds interrupt_patience(3);

/// As `close_requested`, for Ctrl-C in the terminal: the warning goes to the terminal too, and
/// only a second Ctrl-C soon after it discards.
bool interrupt_requested(App& app) {
  platform::os::take_interrupt();
  apply_pending(app);
  std::size_t unsaved = app.session->pending_ports().size();
  if (unsaved == 0) return true;
  if (app.interrupt_warned && Clock::now() - *app.interrupt_warned < interrupt_patience) {
    log::record(log::Level::Info,
                base::format("closed with {} unsaved value(s) discarded", unsaved));
    return true;
  }
  app.interrupt_warned = Clock::now();
  std::string warning = base::format("{} unsaved {} — {}, Ctrl-C again within {} seconds discards",
                                     unsaved, unsaved == 1 ? "value" : "values",
                                     app.session->has_file() ? "s in the window saves" : no_file,
                                     interrupt_patience.count());
  log::record(log::Level::Warn, warning);
  app.say(std::move(warning));
  app.mark_dirty();
  return false;
}

/// Far enough for any list that a panel shows.
constexpr double farthest_lines = 4294967295.0;

/// How many lines a page key moves a panel's list: the lines that fit below its head of `head`
/// logical pixels, less the `kept` that stay in sight from the page before, and at least one.
double page_lines(const App& app, double head, double kept) {
  double s = app.scale();
  Panel geometry = panel(0, app.window->window->pixel_size().height, s);
  return std::max(std::floor((geometry.rect.height() - head * s) / geometry.line) - kept, 1.0);
}

/// Where a list begins: the log shows its newest line at the bottom, the table its first row at
/// the top.
enum class Begins { AtTop, AtBottom };

/// Moves a panel's list for Home, End or a page key, and closes the panel for Escape. Answers
/// whether the key was one of those.
bool list_key(std::uint64_t& scroll, double& carry, bool& open, Key key, double page,
              Begins begins) {
  bool at_bottom = begins == Begins::AtBottom;
  if (key == Key::Escape) {
    open = false;
  } else if (key == (at_bottom ? Key::End : Key::Home)) {
    scroll = 0, carry = 0;
  } else if (key == (at_bottom ? Key::Home : Key::End)) {
    scroll_by(scroll, carry, farthest_lines);
  } else if (key == (at_bottom ? Key::PageUp : Key::PageDown)) {
    scroll_by(scroll, carry, page);
  } else if (key == (at_bottom ? Key::PageDown : Key::PageUp)) {
    scroll_by(scroll, carry, -page);
  } else {
    return false;
  }
  return true;
}

bool log_key(App& app, const shell::KeyPressed& pressed) {
  screen::LogView& log = app.log_view;
  if (!list_key(log.scroll, log.carry, log.open, pressed.key, page_lines(app, 20, 1),
                Begins::AtBottom)) {
    return false;
  }
  app.mark_dirty();
  return true;
}

bool table_key(App& app, const shell::KeyPressed& pressed) {
  table::TableState& table = app.table;
  if (pressed.key == Key::Character && pressed.text == "f") {
    table.next_filter();
  } else if (pressed.key == Key::Character && pressed.text == "o") {
    table.next_sort();
  } else if (!list_key(table.scroll, table.carry, table.open, pressed.key, page_lines(app, 52, 2),
                       Begins::AtTop)) {
    return false;
  }
  app.mark_dirty();
  return true;
}

void key(App& app, const shell::KeyPressed& pressed) {
  bool is_text = pressed.key == Key::Character;
  if (app.log_view.open) {
    if (is_text && pressed.text == "l") return toggle_log(app);
    if (log_key(app, pressed)) return;
  }
  if (app.table.open) {
    if (is_text && pressed.text == "t") return toggle_table(app);
    if (table_key(app, pressed)) return;
  }
  if (std::optional<std::string> name = doc_key_name(pressed)) {
    bool taken = false;
    for (const ControlRect& rect : gesture::keys_of_focus(app.window->controls, app.focus)) {
      if (!is_key_control(rect, *name)) continue;
      append(app.asks, rect.batch());
      taken = true;
    }
    if (taken) return;
  }
  if (pressed.key == Key::Tab) {
    move_focus(app, gesture::cycle_focus(app.focus, app.window->controls, pressed.shift));
    return app.mark_dirty();
  }
  if (!is_text) return;
  if (pressed.text == "l") return toggle_log(app);
  if (pressed.text == "t") return toggle_table(app);
  if (pressed.text == "s") return footer_act(app, footer::FooterAct::Save);
  if (pressed.text == "p") {
    app.snapshot_due = true;
    app.mark_dirty();
  }
}

void pointer_moved(App& app, Point at) {
  app.window->pointer_at = at;
  bool over_button =
      std::ranges::any_of(app.window->footer_buttons,
                          [&](const footer::Button& button) { return button.rect.contains(at); });
  if (over_button != app.window->hand_cursor) {
    app.window->hand_cursor = over_button;
    app.window->window->set_cursor(over_button ? shell::Cursor::Hand : shell::Cursor::Arrow);
  }
  state_hover(app, true);
  if (!app.window->pointer) return;
  Pointer& pointer = *app.window->pointer;
  if (!pointer.pending.empty()) {
    if (std::hypot(at.x - pointer.press.x, at.y - pointer.press.y) <=
        drag_threshold * app.scale()) {
      return;
    }
    pointer.pending.clear();
  }
  bool found = false;
  for (const ControlGrab& grab : pointer.grabs) {
    if (const ControlRect* rect = gesture::control_for(app.window->controls, grab)) {
      append(app.asks, rect->writes(grab.carry, at));
      found = true;
    }
  }
  if (!found) app.window->pointer.reset();
}

void press(App& app) {
  if (!app.window->pointer_at) return;
  Point at = *app.window->pointer_at;
  for (const footer::Button& button : app.window->footer_buttons) {
    if (button.rect.contains(at)) return footer_act(app, button.act);
  }
  if (app.table.open) {
    for (const table::Chip& chip : app.window->table_hits) {
      if (!chip.rect.contains(at)) continue;
      chip.act == table::TableAct::NextSort ? app.table.next_sort() : app.table.next_filter();
      return app.mark_dirty();
    }
  }
  if ((app.log_view.open && app.window->log_area && app.window->log_area->contains(at)) ||
      (app.table.open && app.window->table_area && app.window->table_area->contains(at))) {
    return;
  }
  gesture::Focus focus = gesture::press_focus(app.window->controls, app.focus, at);
  if (focus != app.focus) {
    move_focus(app, focus);
    app.mark_dirty();
  }
  state_hover(app, false);
  apply_pending(app);
  std::optional<gesture::Addressed> addressed = gesture::address_press(app.window->controls, at);
  if (!addressed) return app.window->pointer.reset();
  std::vector<const ControlRect*> deferred;
  for (const ControlRect& pressed : addressed->presses) {
    bool drags_too = std::ranges::any_of(
        addressed->drags, [&](const ControlRect& dragged) { return dragged.slot == pressed.slot; });
    if (drags_too || addressed->drags.empty()) {
      append(app.asks, pressed.writes(pressed.grab(at).carry, at));
    } else {
      deferred.push_back(&pressed);
    }
  }
  auto frozen =
      std::make_shared<const sorvel_eval::eval::PortValues>(app.session->evaluator().port_values());
  Pointer pointer{{}, {}, at};
  for (const ControlRect& dragged : addressed->drags) {
    if (!dragged.drags()) continue;
    ControlGrab grab = dragged.grab(at);
    if (grab.kind == sorvel::value::ControlKind::Scrub) grab.carry.frozen = frozen;
    pointer.grabs.push_back(std::move(grab));
  }
  if (pointer.grabs.empty()) return app.window->pointer.reset();
  for (const ControlRect* rect : deferred) pointer.pending.push_back(rect->grab(at));
  app.window->pointer = std::move(pointer);
}

void release(App& app) {
  std::optional<Pointer> pointer = std::exchange(app.window->pointer, std::nullopt);
  if (!pointer || !app.window->pointer_at) return;
  for (const ControlGrab& grab : pointer->pending) {
    if (const ControlRect* rect = gesture::control_for(app.window->controls, grab)) {
      append(app.asks, rect->writes(grab.carry, *app.window->pointer_at));
    }
  }
}

void wheel(App& app, double lines) {
  if (!app.window->pointer_at) return;
  Point at = *app.window->pointer_at;
  if (app.log_view.open && app.window->log_area && app.window->log_area->contains(at)) {
    scroll_by(app.log_view.scroll, app.log_view.carry, 3 * lines);
    return app.mark_dirty();
  }
  if (app.table.open && app.window->table_area && app.window->table_area->contains(at)) {
    scroll_by(app.table.scroll, app.table.carry, -3 * lines);
    return app.mark_dirty();
  }
  if (lines == 0 || !std::isfinite(lines)) return;
  double factor = std::pow(zoom_per_line, lines);
  for (const ControlRect& rect : gesture::controls_of_host(
           app.window->controls, vistrel_paint::painter::control::GestureRole::Wheel, at)) {
    append(app.asks, rect.gesture_writes(at, factor));
  }
}

}  // namespace

bool handle(App& app, const shell::Event& event) {
  if (!app.window) return true;
  if (sorvel::trace::opening() && !std::holds_alternative<shell::Woken>(event)) {
    sorvel::trace::at(base::format("event {}", base::utf8::prefix(shell::describe(event), 48)));
  }
  if (const auto* resized = std::get_if<shell::Resized>(&event)) {
    if (resized->width && resized->height) {
      app.window->resize = shell::Size{resized->width, resized->height};
      app.window->dirty = true;
      app.window->not_before.reset();
    }
  } else if (std::holds_alternative<shell::CloseRequested>(event)) {
    return !close_requested(app);
  } else if (const auto* focus = std::get_if<shell::FocusChanged>(&event)) {
    if (!focus->focused) app.window->pointer.reset();
    app.window->dirty = true;
  } else if (const auto* pressed = std::get_if<shell::KeyPressed>(&event)) {
    key(app, *pressed);
  } else if (const auto* moved = std::get_if<shell::PointerMoved>(&event)) {
    pointer_moved(app, {moved->x, moved->y});
  } else if (std::holds_alternative<shell::PointerLeft>(event)) {
    app.window->pointer_at.reset();
    if (std::exchange(app.window->hand_cursor, false)) {
      app.window->window->set_cursor(shell::Cursor::Arrow);
    }
    state_hover(app, true);
  } else if (const auto* turned = std::get_if<shell::Wheel>(&event)) {
    wheel(app, turned->lines);
  } else if (const auto* button = std::get_if<shell::Button>(&event)) {
    button->pressed ? press(app) : release(app);
  } else if (std::holds_alternative<shell::Exposed>(event)) {
    app.window->dirty = true;
    app.window->not_before.reset();
  } else if (const auto* woken = std::get_if<shell::Woken>(&event)) {
    if (woken->kind == static_cast<std::uint8_t>(session::Wake::Files)) {
      app.session->reload_if_changed();
    } else if (woken->kind == static_cast<std::uint8_t>(session::Wake::Interrupt)) {
      return !interrupt_requested(app);
    }
  }
  return true;
}

}  // namespace vistrel::window
