#include "vistrel/session/display.h"

#include <algorithm>

#include "base/format.h"
#include "sorvel/kernel/cone.h"
#include "sorvel/present/term.h"
#include "vistrel-paint/build/views.h"
#include "vistrel/log.h"

namespace vistrel::session {
namespace {

bool is_plain(const sorvel::graph::Op& op) {
  using sorvel::graph::Op;
  return op.is<Op::Int>() || op.is<Op::Real>() || op.is<Op::Bool>() || op.is<Op::None>() ||
         op.is<Op::Str>() || op.is<Op::Port>() || op.is<Op::List>();
}

std::size_t count_of(const EvalResult* result) {
  if (!result || !*result) return 0;
  const sorvel::value::ArrayData* array = (*result)->if_array();
  return array ? array->count() : 0;
}

}  // namespace

void Display::begin_scene() {
  wants_.clear();
  other_wants_.clear();
  awaited_.clear();
  holding_layout_ = false;
  disclosed_now_.clear();
}

vistrel_paint::scene::SceneNode Display::scene(NodeId main) {
  vistrel_paint::scene::SceneNode scene =
      vistrel_paint::build::scene_for_answer(*this, main, resolve_held(main, true));
  quiet_unshown();
  return scene;
}

std::vector<NodeId> Display::wanted() const {
  std::vector<NodeId> wanted = wants_.list;
  for (NodeId node : other_wants_.list) {
    if (!wants_.set.contains(node)) wanted.push_back(node);
  }
  return wanted;
}

void Display::forget_results() {
  results_.clear();
  views_.clear();
}

void Display::hold_written(const PortNames& written) {
  Evaluator& evaluator = context_.evaluator;
  for (auto& [key, view] : views_) {
    std::vector<NodeId> affected;
    for (NodeId element : view.element_nodes) {
      if (evaluator.reads_any(element, written)) affected.push_back(element);
    }
    if (affected.empty()) continue;
    bool setting_moved = std::ranges::any_of(
        view.setting_nodes, [&](NodeId setting) { return evaluator.reads_any(setting, written); });
    if (setting_moved && !view.hold) {
      view.hold.emplace();
      view.hold->values.insert(view.shown_values.begin(), view.shown_values.end());
    }
    if (!view.hold) continue;
    for (NodeId node : affected) {
      view.hold->nodes.insert(node);
      auto last = results_.find(node);
      if (last != results_.end()) view.hold->results.try_emplace(node, last->second);
    }
  }
}

void Display::release_holds() {
  for (auto& [key, view] : views_) view.hold.reset();
}

void Display::reset_channels() {
  kernels_.clear();
  mesh_channels_.clear();
  readers_ = {};
  channel_warnings_.clear();
  custody_->clear();
  context_.evaluator.custody = custody_;
}

void Display::quiet_unshown() {
  for (auto& [key, view] : views_) {
    if (disclosed_now_.contains(key)) continue;
    view.held_since.reset();
    view.released_at.reset();
    view.disclosed = false;
  }
}

EvalResult Display::resolve(NodeId node) {
  return context_.evaluator.eval_capped(context_.graph, node);
}

vistrel_paint::build::Answer Display::resolve_held(NodeId node, bool cell) {
  (cell ? other_wants_ : wants_).add(node);
  const EvalResult* current = context_.evaluator.verify_current(context_.graph, node);
  if (!current) {
    context_.walk_wanted = true;
    awaited_.insert(node);
    auto last = results_.find(node);
    if (last == results_.end()) return {std::nullopt, true};
    return {last->second, true};
  }
  if (!*current && holding_layout_) {
    awaited_.insert(node);
    return {std::nullopt, true};
  }
  results_.insert_or_assign(node, *current);
  return {*current, holding_layout_};
}

std::optional<vistrel_paint::build::Hold> Display::view_hold(NodeId key,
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

bool Display::disclose(NodeId key, std::vector<NodeId> settings, std::vector<NodeId> elements,
                       bool held, bool pending) {
  Instant now = context_.clock();
  auto since = [&](Instant then) { return std::max(now - then, Instant::duration::zero()); };
  model::ViewState& view = views_[key];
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

void Display::shown(NodeId key, NodeId node, std::optional<Value> value) {
  auto& shown_values = views_[key].shown_values;
  if (value) {
    shown_values.insert_or_assign(node, *std::move(value));
  } else {
    shown_values.erase(node);
  }
}

bool Display::holding_layout(bool holding) { return std::exchange(holding_layout_, holding); }

std::optional<Instant> Display::next_disclosure_due() const {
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

std::optional<Value> Display::theme() {
  if (!context_.theme_node) return std::nullopt;
  vistrel_paint::build::Answer answer = resolve_held(*context_.theme_node, false);
  if (!answer.result || !*answer.result) return std::nullopt;
  Value value = **answer.result;
  if (context_.symbol("theme")) log::set_theme(sorvel::term::inks(value));
  return value;
}

std::optional<sorvel::cmap::Rgb> Display::ground() {
  const Symbol* main = context_.symbol("main");
  if (!main) return std::nullopt;
  vistrel_paint::build::Answer answer = resolve_held(main->node, true);
  if (!answer.result || !*answer.result) return std::nullopt;
  return vistrel_paint::build::ground_of(*this, **answer.result);
}

void Display::classify_readers() {
  if (!readers_.counts.empty()) return;
  std::vector<NodeId> stack;
  for (const Symbol& symbol : context_.symbols) stack.push_back(symbol.node);
  for (const AgentDef& agent : context_.updates) {
    stack.push_back(agent.period);
    if (agent.guard) stack.push_back(*agent.guard);
    for (const auto& write : agent.writes) stack.push_back(write.node);
  }
  readers_.counts.assign(context_.graph.size(), 0);
  std::vector<bool> seen(context_.graph.size());
  while (!stack.empty()) {
    NodeId reader = stack.back();
    stack.pop_back();
    if (seen[reader.index]) continue;
    seen[reader.index] = true;
    sorvel::graph::Operands operands = sorvel::kernel::children(context_.graph, reader);
    std::ranges::sort(operands);
    for (NodeId operand :
         std::ranges::subrange(operands.begin(), std::ranges::unique(operands).begin())) {
      if (sorvel::kernel::defers_channel(context_.graph.op(reader), operand)) {
        readers_.deferred[operand].push_back(reader);
      } else {
        ++readers_.counts[operand.index];
      }
      stack.push_back(operand);
    }
  }
}

std::vector<NodeId> Display::display_readers(NodeId channel) {
  classify_readers();
  auto found = readers_.deferred.find(channel);
  return found == readers_.deferred.end() ? std::vector<NodeId>{} : found->second;
}

std::size_t Display::ordinary_readers(NodeId channel) {
  classify_readers();
  return channel.index < readers_.counts.size() ? readers_.counts[channel.index] : 0;
}

void Display::invalidate(NodeId node) {
  context_.evaluator.forget(node);
  taken_nodes_.insert(node);
}

void Display::take_custody(NodeId channel, std::span<const NodeId> readers, std::size_t sites) {
  for (NodeId reader : readers) {
    const EvalResult* result = context_.evaluator.verify_current(context_.graph, reader);
    const sorvel::value::ViewVal* view = result && *result ? (*result)->if_view() : nullptr;
    const auto* element = view ? view->as<sorvel::value::ElemVal>() : nullptr;
    if (!element || !element->as<sorvel::value::ElemVal::Cloud>()) return;
  }
  std::size_t colors = count_of(context_.evaluator.current(channel));
  if (sites == 0 || (colors != 1 && colors != sites)) return;
  custody_->grant(channel);
  for (NodeId reader : readers) invalidate(reader);
  invalidate(channel);
  log::record(log::Level::Info,
              base::format("a cloud's color channel is the display's to compute — {} point(s) over "
                           "{} view(s), and no expansion enters a commit",
                           sites, readers.size()));
}

vistrel_paint::mesh::ChannelRef Display::channel(NodeId node, const sorvel::value::Child&) {
  if (plans_.engine() == sorvel::kernel::spec::Target::Evaluator) return nullptr;
  std::optional<sorvel::kernel::ChannelCall> call =
      sorvel::kernel::channel_call(context_.graph.op(node));
  if (!call || is_plain(context_.graph.op(call->channel))) return nullptr;
  std::vector<NodeId> readers = display_readers(call->channel);
  if (std::ranges::find(readers, node) == readers.end()) readers.push_back(node);
  std::shared_ptr<const channel::ChannelKernel> kernel = kernel_of(*call, readers);
  if (!kernel) return nullptr;
  std::optional<channel::Inputs> inputs = channel_inputs(*kernel);
  if (!inputs) return nullptr;

  auto shown = mesh_channels_.find(call->channel);
  if (shown != mesh_channels_.end() && shown->second->module == kernel->module &&
      vistrel_paint::mesh::same_inputs(shown->second->inputs, *inputs)) {
    return shown->second;
  }
  auto made = std::make_shared<const vistrel_paint::mesh::Channel>(
      vistrel_paint::mesh::Channel{*std::move(inputs), kernel->module, kernel->failure});
  mesh_channels_.insert_or_assign(call->channel, made);
  return made;
}

std::shared_ptr<const channel::ChannelKernel> Display::kernel_of(
    const sorvel::kernel::ChannelCall& call, std::span<const NodeId> readers) {
  auto known = kernels_.find(call.channel);
  if (known == kernels_.end()) return compile_channel(call, readers);
  if (!known->second) return nullptr;
  std::optional<std::string> failed = known->second->failure->taken();
  if (!failed) return known->second;
  known->second = nullptr;
  mesh_channels_.erase(call.channel);
  custody_->revoke(call.channel);
  for (NodeId reader : readers) invalidate(reader);
  invalidate(call.channel);
  log::record(log::Level::Warn, *failed);
  channel_warnings_.push_back(*std::move(failed));
  return nullptr;
}

std::shared_ptr<const channel::ChannelKernel> Display::compile_channel(
    const sorvel::kernel::ChannelCall& call, std::span<const NodeId> readers) {
  NodeId channel = call.channel;
  std::string_view kind = call.is_points ? "cloud" : "mesh";
  channel::FromSession held(context_.graph, context_.evaluator, wants_);
  std::vector<sorvel::kernel::lower::Cut> cuts =
      sorvel::kernel::cut_cone(context_.graph, channel, held);
  sorvel::kernel::spec::Realization realization{
      sorvel::kernel::spec::Fidelity::Display, sorvel::kernel::spec::Width::F32,
      sorvel::kernel::spec::Width::F32, sorvel::kernel::spec::Target::Wgsl};
  auto module = sorvel::kernel::wgsl::emit_channel(context_.graph, context_.symbols, channel,
                                                   base::format("channel{}", channel.index), cuts,
                                                   realization);
  if (!module) {
    log::record(log::Level::Info,
                base::format("a {}'s color channel stays on the CPU — {}", kind, module.error()));
    kernels_.emplace(channel, nullptr);
    return nullptr;
  }

  std::size_t sites = count_of(context_.evaluator.current(call.positions));
  std::size_t resident = 0;
  for (const auto& cut : cuts) {
    resident += sites != 0 && count_of(context_.evaluator.current(cut.node)) == sites;
  }
  std::size_t views = display_readers(channel).size();
  std::size_t others = ordinary_readers(channel);
  log::record(
      log::Level::Info,
      base::format(
          "a {}'s color channel runs on the device — {} input(s) resident beside the "
          "points, {} riding the commit{}{}",
          kind, resident, cuts.size() - resident,
          views > 1 ? base::format(", serving {} views from the one computation", views) : "",
          others ? base::format(", and the {} expression(s) that read the value take the "
                                "evaluator's f64 realization on demand",
                                others)
                 : ""));
  if (!custody_->owns(channel)) take_custody(channel, readers, sites);
  auto kernel = std::make_shared<const channel::ChannelKernel>(channel::ChannelKernel{
      std::move(cuts), std::make_shared<const sorvel::kernel::wgsl::Module>(*std::move(module)),
      std::make_shared<vistrel_paint::mesh::ChannelFailure>()});
  kernels_.emplace(channel, kernel);
  return kernel;
}

std::optional<channel::Inputs> Display::channel_inputs(const channel::ChannelKernel& kernel) {
  channel::Inputs inputs;
  auto gather = [&](const std::string& name) -> bool {
    if (std::ranges::find(inputs, name, &channel::Inputs::value_type::first) != inputs.end()) {
      return true;
    }
    auto cut = std::ranges::find(kernel.cuts, name, &sorvel::kernel::lower::Cut::name);
    if (cut != kernel.cuts.end()) {
      vistrel_paint::build::Answer answer = resolve_held(cut->node, false);
      if (!answer.result || !*answer.result) return false;
      inputs.emplace_back(name, **answer.result);
      return true;
    }
    const Value* port = context_.evaluator.port(name);
    if (!port) return false;
    inputs.emplace_back(name, *port);
    return true;
  };
  for (const auto& field : kernel.module->layout.uniforms) {
    if (!gather(field.name)) return std::nullopt;
  }
  for (const auto& plane : kernel.module->layout.planes) {
    if (!gather(plane.name)) return std::nullopt;
  }
  return inputs;
}

}  // namespace vistrel::session
