// Events: the keys of the screens, the document and the window; presses, drags and the wheel on
// the figure's controls; and closing, which guards the values that are not saved.
#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/utf8.h"
#include "vistrel/window/app.h"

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
    default: return std::nullopt;
  }
}

bool is_key_control(const CtrlRect& rect, std::string_view name) {
  if (rect.ctrl.kind != sorvel::value::ControlKind::Key || rect.ctrl.state.empty()) return false;
  const std::string* key = rect.ctrl.state.front().if_str();
  return key && *key == name;
}

void append(gesture::Asks& to, gesture::Asks asks) {
  std::ranges::move(asks, std::back_inserter(to));
}

}  // namespace

double WinApp::scale() const { return win_ ? win_->window->scale() : 1; }

bool WinApp::handle(const shell::Event& event) {
  if (!win_) return true;
  if (sorvel::trace::opening() && !std::holds_alternative<shell::Woken>(event)) {
    sorvel::trace::at(base::format("event {}", base::utf8::prefix(shell::describe(event), 48)));
  }
  if (const auto* resized = std::get_if<shell::Resized>(&event)) {
    if (resized->width && resized->height) {
      win_->resize = shell::Size{resized->width, resized->height};
      win_->dirty = true;
      win_->not_before.reset();
    }
  } else if (std::holds_alternative<shell::CloseRequested>(event)) {
    return !close_requested();
  } else if (const auto* focus = std::get_if<shell::FocusChanged>(&event)) {
    if (!focus->focused) win_->pointer.reset();
    win_->dirty = true;
  } else if (const auto* pressed = std::get_if<shell::KeyPressed>(&event)) {
    key(*pressed);
  } else if (const auto* moved = std::get_if<shell::PointerMoved>(&event)) {
    pointer_moved({moved->x, moved->y});
  } else if (std::holds_alternative<shell::PointerLeft>(event)) {
    win_->pointer_at.reset();
    if (std::exchange(win_->hand_cursor, false)) win_->window->set_cursor(shell::Cursor::Arrow);
    state_hover(true);
  } else if (const auto* turned = std::get_if<shell::Wheel>(&event)) {
    wheel(turned->lines);
  } else if (const auto* button = std::get_if<shell::Button>(&event)) {
    button->pressed ? press() : release();
  } else if (std::holds_alternative<shell::Exposed>(event)) {
    win_->dirty = true;
    win_->not_before.reset();
  } else if (const auto* woken = std::get_if<shell::Woken>(&event)) {
    if (woken->kind == static_cast<std::uint8_t>(session::Wake::Files)) {
      session_->reload_if_changed();
    }
  }
  return true;
}

bool WinApp::close_requested() {
  // A drag in the same batch of events counts.
  apply_pending();
  std::size_t unsaved = session_->pending_ports().size();
  if (unsaved == 0) return true;
  if (close_warned_) {
    log::record(log::Level::Info,
                base::format("closed with {} unsaved value(s) discarded", unsaved));
    return true;
  }
  close_warned_ = true;
  say(base::format("{} unsaved {} — s saves, close again discards", unsaved,
                   unsaved == 1 ? "value" : "values"));
  mark_dirty();
  return false;
}

void WinApp::key(const shell::KeyPressed& pressed) {
  bool is_text = pressed.key == Key::Character;
  if (log_view_.open) {
    if (is_text && pressed.text == "l") return toggle_log();
    if (log_key(pressed)) return;
  }
  if (table_.open) {
    if (is_text && pressed.text == "t") return toggle_table();
    if (table_key(pressed)) return;
  }
  if (std::optional<std::string> name = doc_key_name(pressed)) {
    bool taken = false;
    for (const CtrlRect& rect : gesture::keys_of_focus(win_->controls, focus_)) {
      if (!is_key_control(rect, *name)) continue;
      append(asks_, rect.batch());
      taken = true;
    }
    if (taken) return;
  }
  if (pressed.key == Key::Tab) {
    move_focus(gesture::cycle_focus(focus_, win_->controls, pressed.shift));
    return mark_dirty();
  }
  if (!is_text) return;
  if (pressed.text == "l") return toggle_log();
  if (pressed.text == "t") return toggle_table();
  if (pressed.text == "s") return footer_act(footer::FooterAct::Save);
  if (pressed.text == "p") {
    snapshot_due_ = true;
    mark_dirty();
  }
}

bool WinApp::log_key(const shell::KeyPressed& pressed) {
  double s = scale();
  Panel geometry = panel(0, win_->window->pixel_size().height, s);
  double page = std::max(std::floor((geometry.rect.height() - 20 * s) / (14.85 * s)) - 1, 1.0);
  switch (pressed.key) {
    case Key::End: log_view_.scroll = 0, log_view_.carry = 0; break;
    case Key::Home: scroll_by(log_view_.scroll, log_view_.carry, 4294967295.0); break;
    case Key::PageUp: scroll_by(log_view_.scroll, log_view_.carry, page); break;
    case Key::PageDown: scroll_by(log_view_.scroll, log_view_.carry, -page); break;
    case Key::Escape: log_view_.open = false; break;
    default: return false;
  }
  mark_dirty();
  return true;
}

bool WinApp::table_key(const shell::KeyPressed& pressed) {
  double s = scale();
  Panel geometry = panel(0, win_->window->pixel_size().height, s);
  double page = std::max(std::floor((geometry.rect.height() - 52 * s) / (14.85 * s)) - 2, 1.0);
  switch (pressed.key) {
    case Key::Home: table_.scroll = 0, table_.carry = 0; break;
    case Key::End: scroll_by(table_.scroll, table_.carry, 4294967295.0); break;
    case Key::PageDown: scroll_by(table_.scroll, table_.carry, page); break;
    case Key::PageUp: scroll_by(table_.scroll, table_.carry, -page); break;
    case Key::Escape: table_.open = false; break;
    case Key::Character:
      if (pressed.text == "f") {
        table_.next_filter();
      } else if (pressed.text == "o") {
        table_.next_sort();
      } else {
        return false;
      }
      break;
    default: return false;
  }
  mark_dirty();
  return true;
}

void WinApp::toggle_log() {
  log_view_.open = !log_view_.open;
  if (log_view_.open) {
    table_.open = false;
    log::shared()->unseen_errors = 0;
    log_view_.scroll = 0;
    log_view_.carry = 0;
  }
  mark_dirty();
}

void WinApp::toggle_table() {
  table_.open = !table_.open;
  if (table_.open) {
    log_view_.open = false;
    table_.scroll = 0;
    table_.key.reset();
  }
  mark_dirty();
}

void WinApp::move_focus(gesture::Focus focus) {
  if (focus && focus != focus_) flash_.emplace(*focus, Clock::now());
  if (!focus) flash_.reset();
  focus_ = focus;
}

void WinApp::pointer_moved(Point at) {
  win_->pointer_at = at;
  bool over_button = std::ranges::any_of(
      win_->footer_buttons, [&](const footer::Button& button) { return button.rect.contains(at); });
  if (over_button != win_->hand_cursor) {
    win_->hand_cursor = over_button;
    win_->window->set_cursor(over_button ? shell::Cursor::Hand : shell::Cursor::Arrow);
  }
  state_hover(true);
  if (!win_->pointer) return;
  Pointer& pointer = *win_->pointer;
  if (!pointer.pending.empty()) {
    if (std::hypot(at.x - pointer.press.x, at.y - pointer.press.y) <= drag_threshold * scale()) {
      return;
    }
    pointer.pending.clear();
  }
  bool found = false;
  for (const CtrlGrab& grab : pointer.grabs) {
    if (const CtrlRect* rect = gesture::ctrl_for(win_->controls, grab)) {
      append(asks_, rect->writes(grab.carry, at));
      found = true;
    }
  }
  if (!found) win_->pointer.reset();
}

void WinApp::press() {
  if (!win_->pointer_at) return;
  Point at = *win_->pointer_at;
  for (const footer::Button& button : win_->footer_buttons) {
    if (button.rect.contains(at)) return footer_act(button.act);
  }
  if (table_.open) {
    for (const table::Chip& chip : win_->table_hits) {
      if (!chip.rect.contains(at)) continue;
      chip.act == table::TableAct::NextSort ? table_.next_sort() : table_.next_filter();
      return mark_dirty();
    }
  }
  if ((log_view_.open && win_->log_area && win_->log_area->contains(at)) ||
      (table_.open && win_->table_area && win_->table_area->contains(at))) {
    return;
  }
  gesture::Focus focus = gesture::press_focus(win_->controls, focus_, at);
  if (focus != focus_) {
    move_focus(focus);
    mark_dirty();
  }
  state_hover(false);
  apply_pending();
  std::optional<gesture::Addressed> addressed = gesture::address_press(win_->controls, at);
  if (!addressed) return win_->pointer.reset();
  std::vector<const CtrlRect*> deferred;
  for (const CtrlRect& pressed : addressed->presses) {
    bool drags_too = std::ranges::any_of(
        addressed->drags, [&](const CtrlRect& dragged) { return dragged.slot == pressed.slot; });
    if (drags_too || addressed->drags.empty()) {
      append(asks_, pressed.writes(pressed.grab(at).carry, at));
    } else {
      deferred.push_back(&pressed);
    }
  }
  auto frozen =
      std::make_shared<const sorvel_eval::eval::PortValues>(session_->evaluator().port_values());
  Pointer pointer{{}, {}, at};
  for (const CtrlRect& dragged : addressed->drags) {
    if (!dragged.drags()) continue;
    CtrlGrab grab = dragged.grab(at);
    if (grab.kind == sorvel::value::ControlKind::Scrub) grab.carry.frozen = frozen;
    pointer.grabs.push_back(std::move(grab));
  }
  if (pointer.grabs.empty()) return win_->pointer.reset();
  for (const CtrlRect* rect : deferred) pointer.pending.push_back(rect->grab(at));
  win_->pointer = std::move(pointer);
}

void WinApp::release() {
  std::optional<Pointer> pointer = std::exchange(win_->pointer, std::nullopt);
  if (!pointer || !win_->pointer_at) return;
  for (const CtrlGrab& grab : pointer->pending) {
    if (const CtrlRect* rect = gesture::ctrl_for(win_->controls, grab)) {
      append(asks_, rect->writes(grab.carry, *win_->pointer_at));
    }
  }
}

void WinApp::wheel(double lines) {
  if (!win_->pointer_at) return;
  Point at = *win_->pointer_at;
  if (log_view_.open && win_->log_area && win_->log_area->contains(at)) {
    scroll_by(log_view_.scroll, log_view_.carry, 3 * lines);
    return mark_dirty();
  }
  if (table_.open && win_->table_area && win_->table_area->contains(at)) {
    scroll_by(table_.scroll, table_.carry, -3 * lines);
    return mark_dirty();
  }
  if (lines == 0 || !std::isfinite(lines)) return;
  double factor = std::pow(zoom_per_line, lines);
  for (const CtrlRect& rect : gesture::ctrls_of_host(
           win_->controls, vistrel_paint::painter::control::GestureRole::Wheel, at)) {
    append(asks_, rect.gesture_writes(at, factor));
  }
}

void WinApp::footer_act(footer::FooterAct act) {
  using footer::FooterAct;
  // A drag in the same batch of events is saved, discarded or reset with the rest.
  apply_pending();
  switch (act) {
    case FooterAct::Save:
      session_->flush();
      close_warned_ = false;
      break;
    case FooterAct::Discard:
      if (session_->pending_ports().empty()) {
        say("the disk already reads the document");
      } else {
        session_->reset_ports();
      }
      break;
    case FooterAct::ResetState:
      if (session_->state_dirty()) {
        session_->reset_state();
      } else {
        say("state is at its initials");
      }
      break;
    case FooterAct::NextProblem: ++footer_turn_; break;
    case FooterAct::Retry: session_->retry(); break;
    case FooterAct::Log: toggle_log(); break;
    case FooterAct::Snapshot: snapshot_due_ = true; break;
  }
  mark_dirty();
}

void WinApp::state_hover(bool eager) {
  if (!win_) return;
  gesture::Asks owing = gesture::hover_owing(
      session_->evaluator(), gesture::hover_state(win_->controls, footer_pointer()), eager);
  for (const auto& ask : owing) {
    if (eager || std::ranges::find(win_->hover, ask) == win_->hover.end()) asks_.push_back(ask);
  }
  win_->hover = std::move(owing);
}

void WinApp::apply_pending() {
  if (asks_.empty()) return;
  session_->apply_controls(gesture::coalesce(std::exchange(asks_, {})));
}

}  // namespace vistrel::window
