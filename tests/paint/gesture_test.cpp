#include "vistrel-paint/gesture.h"

#include "tests/paint/figure.h"

namespace vistrel_paint::gesture {
namespace {

/// A figure of 200 by 200 pixels, and a hand on it.
struct Live : Figure {
  explicit Live(std::string_view source)
      : Figure("use std::*\n" + std::string(source)), controls(paint(200, 200).controls) {}

  /// Commits the asks and says what they wrote, or why they could not.
  std::string apply(const Asks& asks) {
    auto writes = resolve(evaluator, graph, coalesce(asks));
    if (!writes) return writes.error().text();
    evaluator.commit(*writes).value();
    controls = paint(200, 200).controls;
    return base::join(*writes, ", ",
                      [](auto& write) { return write.first + " " + write.second.fmt(); });
  }

  std::string press(Point at) {
    Asks asks;
    for (const ControlRect& control : controls_of_host(controls, GestureRole::Tap, at)) {
      for (PortAsk& ask : control.writes(control.grab(at).carry, at)) asks.push_back(ask);
    }
    return apply(asks);
  }

  std::string hover(std::optional<Point> at, bool force = true) {
    return apply(hover_owing(evaluator, hover_state(controls, at), force));
  }

  std::string hints(std::optional<Point> at, Focus focus) {
    return base::join(hint_line(controls, at, focus), "", [](auto& piece) { return piece.text; });
  }

  std::vector<ControlRect> controls;
};

TEST(Gestures, ReadPositionsAlongTheirHostsAxes) {
  constexpr std::pair<std::string_view, std::string_view> cases[] = {
      {"canvas1d([0, 1]) { marks(0) }", "p [0.25, 0.25]"},
      {R"(canvas1d([0, 1]) : { along: "y" } { marks(0) })", "p [0.9, 0.9]"},
      {"text(1)", "p [vec(0.25, 0.9), vec(0.25, 0.9)]"},
  };
  for (auto [view, written] : cases) {
    Live live(base::format("state p = []\nmain = {} with scrub((at: a, grab: b)) {{ p <- [a, b] }}",
                           view));
    EXPECT_EQ(live.press({50, 20}), written);
    EXPECT_FALSE(address_press(live.controls, {200, 20}));
  }
}

TEST(Gestures, SolveEachEventOfADragFromThePress) {
  Live live("port r = [0.0, 10.0]\nmain = xband(r, ticks(r))");
  ControlGrab grab = address_press(live.controls, {100, 5})->drags.at(0).grab({100, 5});
  grab.carry.frozen = std::make_shared<sorvel_eval::eval::PortValues>(live.evaluator.port_values());
  auto drag = [&](double x) {
    return live.apply(control_for(live.controls, grab)->writes(grab.carry, {x, 5}));
  };
  EXPECT_EQ(drag(120), "r [-1.0, 9.0]");
  EXPECT_EQ(drag(300), "r [-10.0, 0.0]");

  ControlRect wheel = controls_of_host(live.controls, GestureRole::Wheel, {0, 5}).at(0);
  EXPECT_EQ(live.apply(wheel.gesture_writes({0, 5}, 2)), "r [-10.0, -5.0]");
  grab.ports[0].port = "other";
  EXPECT_FALSE(control_for(live.controls, grab));
}

TEST(Gestures, RoundARangeToItsSpanButNeverShutIt) {
  auto range = [](double lo, double hi) { return Value::list({Value::real(lo), Value::real(hi)}); };
  EXPECT_EQ(round_range_write(range(0.1234567, 0.9876543)), range(0.12346, 0.98765));
  EXPECT_EQ(round_range_write(Value::frame(1234.56789, 5678.91234)), Value::frame(1234.6, 5678.9));
  EXPECT_EQ(round_range_write(range(1e-19, 3e-19)), range(1e-19, 3e-19));
}

TEST(Gestures, ReachOnlyTheTopmostHostAndFailAsAWhole) {
  Live live(R"(port a = 0
port b = 0
main = block : { pad: 20 } {
  text(1) with tap { a <- a + 1 }
  text(2) with tap { a <- 7, b <- refuse("no") }
} with tap { b <- 5 })");
  EXPECT_EQ(live.press({5, 5}), "b 5");
  EXPECT_EQ(live.press({50, 50}), "a 1");
  EXPECT_EQ(live.press({50, 150}), "`tap` writing `b`: no");

  auto ask = [](const char* port, int n) { return PortAsk(port, Ask::Value{Value::integer(n)}); };
  EXPECT_EQ(live.apply({ask("a", 1), ask("b", 2), ask("a", 3)}), "a 3, b 2");
}

constexpr std::string_view widgets = R"(port choice = "a"
port slot = 0
port i = 0
port level = 0.0
port on = false
state at: Real|None = none
main = block {
  pick(choice, slot, at, ["a", "b"]) : { thickness: 40 }
  stepper(i, 3) : { thickness: 40 }
  slider(level, [0.0, 8.0]) : { thickness: 40 }
  toggle(on) : { thickness: 40 }
  button("reset", tap : { hint: "start again" } { i <- 0 }) : { thickness: 40 }
})";

TEST(Widgets, WriteTheirPorts) {
  Live live(widgets);
  EXPECT_EQ(live.hover(std::nullopt), "");
  EXPECT_EQ(live.hover(Point{150, 20}, false), "at 1.5");
  EXPECT_EQ(live.hover(Point{160, 20}, false), "");
  EXPECT_EQ(live.hover(Point{160, 20}), "at 1.6");
  EXPECT_EQ(live.press({160, 20}), R"(choice "b", slot 1)");
  EXPECT_EQ(live.hover(Point{160, 60}, false), "at none");

  EXPECT_EQ(live.press({20, 60}), "i 2");
  EXPECT_EQ(live.press({50, 100}), "level 2.0");
  EXPECT_EQ(live.press({50, 140}), "on true");
  EXPECT_EQ(live.press({50, 180}), "i 0");
}

TEST(Focus, GoesRoundTheHostsThatTakeKeys) {
  Live live(widgets);
  std::vector<HostNumber> hosts = focusable_hosts(live.controls);
  ASSERT_EQ(hosts.size(), 2u);
  Focus pick = hosts[0], stepper = hosts[1], gone = 99;
  EXPECT_EQ(settle_focus(gone, live.controls), pick);
  EXPECT_EQ(settle_focus(stepper, live.controls), stepper);
  EXPECT_EQ(cycle_focus(pick, live.controls, false), stepper);
  EXPECT_EQ(cycle_focus(stepper, live.controls, false), pick);
  EXPECT_EQ(cycle_focus(gone, live.controls, true), stepper);
  EXPECT_EQ(press_focus(live.controls, pick, {20, 60}), stepper);
  EXPECT_EQ(press_focus(live.controls, stepper, {20, 100}), stepper);
  EXPECT_EQ(live.apply(keys_of_focus(live.controls, stepper).at(1).batch()), "i 1");

  EXPECT_EQ(live.hints(Point{20, 100}, pick), "drag  |  ← · → · ⇥");
  EXPECT_EQ(live.hints(Point{20, 180}, std::nullopt), "start again");
}

}  // namespace
}  // namespace vistrel_paint::gesture
