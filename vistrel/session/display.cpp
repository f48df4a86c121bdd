// The session as the scene builder's host: it answers with what is computed, keeps older results in
// view while newer ones are on their way, and times when a view shows itself as running.
#include <algorithm>

#include "sorvel/present/term.h"
#include "vistrel-paint/build/views.h"
#include "vistrel/session/session.h"
#include "vistrel/timing.h"

namespace vistrel::session {

vistrel_paint::scene::WinScene Session::main_scene() {
  auto start = std::chrono::steady_clock::now();
  wants_.clear();
  other_wants_.clear();
  awaited_.clear();
  holding_layout_ = false;
  disclosed_now_.clear();
  const Symbol* main = context_.symbol("main");
  // A text that does not parse shows its first fault, not the lack of the `main` that it holds.
  if (!main && !context_.diagnostics.empty()) {
    return vistrel_paint::scene::WinScene::Text{.text = "× " + standing_set(false).front().message,
                                                .failed = true};
  }
  if (!main) return vistrel_paint::build::no_main_scene();
  NodeId node = main->node;
  vistrel_paint::scene::WinScene scene =
      vistrel_paint::build::scene_for_answer(*this, node, resolve_held(node, true));
  quiet_unshown();
  timing::add(timing::Phase::Materialize, std::chrono::steady_clock::now() - start);
  return scene;
}

void Session::quiet_unshown() {
  for (auto& [key, view] : views_) {
    if (disclosed_now_.contains(key)) continue;
    view.held_since.reset();
    view.released_at.reset();
    view.disclosed = false;
  }
}

EvalResult Session::resolve(NodeId node) {
  return context_.evaluator.eval_capped(context_.graph, node);
}

vistrel_paint::build::Answer Session::resolve_held(NodeId node, bool cell) {
  (cell ? other_wants_ : wants_).add(node);
  const EvalResult* current = context_.evaluator.verify_current(context_.graph, node);
  if (!current) {
    context_.walk_wanted = true;
    awaited_.insert(node);
    auto last = node_results_.find(node);
    if (last == node_results_.end()) return {std::nullopt, true};
    return {last->second, true};
  }
  if (!*current && holding_layout_) {
    awaited_.insert(node);
    return {std::nullopt, true};
  }
  node_results_.insert_or_assign(node, *current);
  return {*current, holding_layout_};
}

std::optional<vistrel_paint::build::Hold> Session::view_hold(NodeId key,
                                                             std::span<const NodeId> elements) {
  auto view = views_.find(key);
  if (view == views_.end() || !view->second.hold) return std::nullopt;
  auto& hold = *view->second.hold;
  for (NodeId node : hold.nodes) {
    bool listed = std::ranges::find(elements, node) != elements.end();
    if (listed && !context_.evaluator.current(node)) return hold;
  }
  view->second.hold.reset();
  return std::nullopt;
}

bool Session::disclose(NodeId key, std::vector<NodeId> settings, std::vector<NodeId> elements,
                       bool held, bool pending) {
  Instant now = context_.clock();
  auto since = [&](Instant then) { return std::max(now - then, Instant::duration::zero()); };
  model::ViewCo& view = views_[key];
  disclosed_now_.insert(key);
  view.setting_nodes = std::move(settings);
  view.element_nodes = std::move(elements);
  if (held) {
    if (!view.held_since) view.held_since = now;
    if (since(*view.held_since) >= disclosure_delay_) view.disclosed = true;
  } else {
    if (std::exchange(view.held_since, std::nullopt)) view.released_at = now;
    if (!view.released_at || since(*view.released_at) >= disclosure_delay_) view.disclosed = false;
  }
  return pending || view.disclosed;
}

void Session::shown(NodeId key, NodeId node, std::optional<Value> value) {
  auto& shown_values = views_[key].shown_values;
  if (value) {
    shown_values.insert_or_assign(node, *std::move(value));
  } else {
    shown_values.erase(node);
  }
}

bool Session::holding_layout(bool holding) { return std::exchange(holding_layout_, holding); }

std::optional<Instant> Session::next_disclosure_due() const {
  std::optional<Instant> earliest;
  for (const auto& [key, view] : views_) {
    std::optional<Instant> candidate;
    if (view.held_since && !view.disclosed) candidate = *view.held_since + disclosure_delay_;
    if (!view.held_since && view.disclosed && view.released_at) {
      candidate = *view.released_at + disclosure_delay_;
    }
    if (candidate && (!earliest || *candidate < *earliest)) earliest = candidate;
  }
  return earliest;
}

std::optional<Value> Session::theme() {
  if (!context_.theme_node) return std::nullopt;
  vistrel_paint::build::Answer answer = resolve_held(*context_.theme_node, false);
  if (!answer.result || !*answer.result) return std::nullopt;
  Value value = **answer.result;
  if (context_.symbol("theme")) log::set_theme(sorvel::term::inks(value));
  return value;
}

std::optional<sorvel::cmap::Rgb> Session::ground() {
  const Symbol* main = context_.symbol("main");
  if (!main) return std::nullopt;
  vistrel_paint::build::Answer answer = resolve_held(main->node, true);
  if (!answer.result || !*answer.result) return std::nullopt;
  return vistrel_paint::build::ground_of(*this, **answer.result);
}

}  // namespace vistrel::session
