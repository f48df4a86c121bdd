#include "vistrel-paint/gesture.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "base/contains.h"
#include "base/match.h"
#include "sorvel/present/literal.h"

namespace vistrel_paint::gesture {
namespace {

using sorvel_eval::eval::EvalResult;
using sorvel_eval::eval::Evaluator;
using sorvel_eval::eval::Halt;
using sorvel_eval::eval::PortWrite;
using value::ControlKind;

template <class Test>
const ControlRect* topmost(ControlRects controls, Test wanted) {
  auto found = std::find_if(controls.rbegin(), controls.rend(), wanted);
  return found == controls.rend() ? nullptr : &*found;
}

const ControlRect* topmost_under(ControlRects controls, Point pointer) {
  return topmost(controls,
                 [&](const ControlRect& control) { return control.rect.contains(pointer); });
}

template <class Test>
std::vector<ControlRect> those(ControlRects controls, Test wanted) {
  std::vector<ControlRect> chosen;
  std::ranges::copy_if(controls, std::back_inserter(chosen), wanted);
  return chosen;
}

/// Whether the ask stands for `none`, as far as can be told without evaluating.
bool is_empty(const Ask& ask) {
  if (const auto* ready = ask.as<Ask::Value>()) return ready->value.is_none();
  const auto* gesture = ask.as<Ask::Gesture>();
  return gesture && gesture->payload.is_none();
}

EvalResult evaluate(Evaluator& evaluator, const sorvel::graph::Graph& graph, std::string_view port,
                    const Ask& ask) {
  auto written = [&](const value::Write& write, ControlKind kind, const Value* payload,
                     const Frozen& frozen) -> EvalResult {
    EvalResult result = evaluator.eval_write(graph, write.node, write.bound, payload, frozen.get());
    if (!refusal_of(result)) return result;
    return base::fail("`{}` writing `{}`: {}", name(kind), port, result.error().text());
  };
  return base::match(
      ask.form,  //
      [](const Ask::Value& ready) { return EvalResult(ready.value); },
      [&](const Ask::Fixed& fixed) { return written(fixed.write, fixed.kind, nullptr, nullptr); },
      [&](const Ask::Gesture& gesture) {
        return written(gesture.write, gesture.kind, &gesture.payload, gesture.frozen);
      });
}

Frame rounded(Frame range) {
  // `round_display` keeps at most 15 decimals, which would close a narrower range for good.
  double span = range.hi - range.lo;
  if (4 - std::floor(std::log10(std::abs(span))) > 15) return range;
  return {sorvel::literal::round_display(range.lo, span),
          sorvel::literal::round_display(range.hi, span)};
}

std::optional<HintPiece> hint_of(const value::ControlVal& control) {
  if (control.hint) return HintPiece{*control.hint, HintRole::Text};
  switch (control.kind) {
    case ControlKind::Scrub: return HintPiece{"drag", HintRole::Key};
    case ControlKind::Tap: return HintPiece{"click", HintRole::Key};
    case ControlKind::Wheel: return HintPiece{"wheel", HintRole::Key};
    case ControlKind::Hover: break;
    case ControlKind::Key:
      if (control.state.empty() || !control.state[0].is_str()) break;
      return HintPiece{key_glyph(control.state[0].as_str()), HintRole::Key};
  }
  return std::nullopt;
}

/// Each hint once.
void add_hints(std::vector<HintPiece>& pieces, ControlRects controls) {
  for (const ControlRect& control : controls) {
    std::optional<HintPiece> piece = hint_of(control.control);
    if (piece && !base::contains(pieces, *piece)) pieces.push_back(*std::move(piece));
  }
}

}  // namespace

bool AskCases::Gesture::operator==(const Gesture& other) const {
  return kind == other.kind && write == other.write && payload == other.payload &&
         (frozen == other.frozen || (frozen && other.frozen && *frozen == *other.frozen));
}

std::vector<ControlRect> controls_of_host(ControlRects controls, GestureRole role, Point pointer) {
  const ControlRect* top = topmost_under(controls, pointer);
  return those(controls, [&](const ControlRect& control) {
    return top && control.host == top->host && control.rect.contains(pointer) &&
           control.claims(role);
  });
}

std::optional<Addressed> address_press(ControlRects controls, Point pointer) {
  if (!topmost_under(controls, pointer)) return std::nullopt;
  return Addressed{controls_of_host(controls, GestureRole::Tap, pointer),
                   controls_of_host(controls, GestureRole::Drag, pointer)};
}

const ControlRect* control_for(ControlRects controls, const ControlGrab& grab) {
  auto found = std::ranges::find_if(controls, [&](const ControlRect& control) {
    return control.slot == grab.slot && control.control.kind == grab.kind &&
           control.control.ports == grab.ports;
  });
  return found == controls.end() ? nullptr : &*found;
}

std::vector<ControlRect> keys_of_focus(ControlRects controls, Focus focus) {
  return those(controls, [&](const ControlRect& control) {
    return control.host == focus && control.claims(GestureRole::Keys);
  });
}

std::vector<HostNumber> focusable_hosts(ControlRects controls) {
  std::vector<HostNumber> hosts;
  for (const ControlRect& control : controls) {
    if (control.claims(GestureRole::Keys) && !base::contains(hosts, control.host)) {
      hosts.push_back(control.host);
    }
  }
  return hosts;
}

Focus press_focus(ControlRects controls, Focus focus, Point pointer) {
  const ControlRect* top = topmost(controls, [&](const ControlRect& control) {
    return control.rect.contains(pointer) && control.claims(GestureRole::Keys);
  });
  return top ? top->host : focus;
}

Focus settle_focus(Focus focus, ControlRects controls) {
  std::vector<HostNumber> hosts = focusable_hosts(controls);
  if (hosts.empty()) return std::nullopt;
  return base::contains(hosts, focus) ? focus : hosts.front();
}

Focus cycle_focus(Focus focus, ControlRects controls, bool reverse) {
  std::vector<HostNumber> hosts = focusable_hosts(controls);
  if (hosts.empty()) return std::nullopt;
  if (reverse) std::ranges::reverse(hosts);
  auto next = std::find(hosts.begin(), hosts.end(), focus);
  if (next != hosts.end()) ++next;
  return next == hosts.end() ? hosts.front() : *next;
}

Asks hover_state(ControlRects controls, std::optional<Point> pointer) {
  Asks entered;
  if (pointer) {
    for (const ControlRect& control : controls_of_host(controls, GestureRole::Hover, *pointer)) {
      std::ranges::move(control.writes({}, *pointer), std::back_inserter(entered));
    }
  }
  Asks asks;
  for (const ControlRect& control : controls) {
    if (control.control.kind != ControlKind::Hover) continue;
    for (PortAsk& left : control.gesture_batch(Value::none())) {
      if (std::ranges::count(entered, left.first, &PortAsk::first) == 0) {
        asks.push_back(std::move(left));
      }
    }
  }
  std::ranges::move(entered, std::back_inserter(asks));
  return asks;
}

std::optional<Value> hover_landed(const Evaluator& evaluator, std::string_view port,
                                  const Ask& ask) {
  const auto* ready = ask.as<Ask::Value>();
  if (!ready) return std::nullopt;
  return evaluator.adapt_write(port, ready->value);
}

Asks hover_owing(const Evaluator& evaluator, Asks asks, bool force) {
  std::erase_if(asks, [&](const PortAsk& asked) {
    const auto& [port, ask] = asked;
    const Value* current = evaluator.port(port);
    if (!current) return false;
    if (hover_landed(evaluator, port, ask) == *current) return true;
    return is_empty(ask) == current->is_none() && (current->is_none() || !force);
  });
  return asks;
}

Asks coalesce(Asks asks) {
  Asks merged;
  for (PortAsk& asked : asks) {
    auto earlier = std::ranges::find(merged, asked.first, &PortAsk::first);
    if (earlier == merged.end()) {
      merged.push_back(std::move(asked));
    } else {
      *earlier = std::move(asked);
    }
  }
  return merged;
}

Result<std::vector<PortWrite>, Halt> resolve(Evaluator& evaluator,
                                             const sorvel::graph::Graph& graph, const Asks& asks) {
  std::vector<PortWrite> writes;
  for (const auto& [port, ask] : asks) {
    Value written = TRY(evaluate(evaluator, graph, port, ask));
    writes.emplace_back(port, round_range_write(std::move(written)));
  }
  return writes;
}

Value round_range_write(Value value) {
  if (const Frame* frame = value.if_frame()) {
    auto [lo, hi] = rounded(*frame);
    return Value::frame(lo, hi);
  }
  const Value::List* ends = value.if_list();
  if (!ends || ends->size() != 2 || !std::ranges::all_of(*ends, &Value::is_real)) return value;
  auto [lo, hi] = rounded({ends->front().as_real(), ends->back().as_real()});
  return Value::list({Value::real(lo), Value::real(hi)});
}

std::vector<HintPiece> hint_line(ControlRects controls, std::optional<Point> pointer, Focus focus) {
  std::vector<HintPiece> pointed, focused;
  if (pointer) {
    using enum GestureRole;
    for (GestureRole role : {Tap, Drag, Hover, Wheel}) {
      add_hints(pointed, controls_of_host(controls, role, *pointer));
    }
  }
  add_hints(focused, keys_of_focus(controls, focus));
  if (!focused.empty() && focusable_hosts(controls).size() > 1) {
    focused.push_back({"⇥", HintRole::Key});
  }

  std::vector<HintPiece> line;
  for (const std::vector<HintPiece>* group : {&pointed, &focused}) {
    for (const HintPiece& piece : *group) {
      bool opens_group = &piece == &group->front();
      if (!line.empty()) line.push_back({opens_group ? "  |  " : " · ", HintRole::Sep});
      line.push_back(piece);
    }
  }
  return line;
}

std::string key_glyph(std::string_view name) {
  constexpr std::pair<std::string_view, std::string_view> glyphs[] = {
      {"left", "←"},  {"right", "→"}, {"up", "↑"},     {"down", "↓"},
      {"space", "␣"}, {"enter", "⏎"}, {"escape", "⎋"},
  };
  for (auto [key, glyph] : glyphs) {
    if (key == name) return std::string(glyph);
  }
  return std::string(name);
}

}  // namespace vistrel_paint::gesture
