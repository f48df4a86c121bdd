#include "vistrel/session/channel.h"

#include <algorithm>
#include <mutex>

#include "base/format.h"
#include "sorvel/kernel/cone.h"
#include "vistrel/session/session.h"

namespace vistrel::session {

namespace channel {
namespace {

std::optional<sorvel::kernel::Held::Shape> shape_of(const EvalResult* result) {
  if (!result || !*result) return std::nullopt;
  const Value& value = **result;
  if (value.is_int()) return sorvel::kernel::Held::Shape{sorvel::value::Elem::integer(), 0};
  if (value.is_real()) return sorvel::kernel::Held::Shape{sorvel::value::Elem::real(), 0};
  if (value.is_bool()) {
    return sorvel::kernel::Held::Shape{sorvel::value::Elem::boolean(), 0};
  }
  if (const sorvel::value::ArrayData* array = value.if_array()) {
    return sorvel::kernel::Held::Shape{array->elem(), array->rank()};
  }
  return std::nullopt;
}

}  // namespace

bool DeviceCustody::owns(NodeId node) const {
  std::shared_lock lock(mutex_);
  return nodes_.contains(node);
}

void DeviceCustody::clear() {
  std::unique_lock lock(mutex_);
  nodes_.clear();
}

void DeviceCustody::grant(NodeId node) {
  std::unique_lock lock(mutex_);
  nodes_.insert(node);
}

void DeviceCustody::revoke(NodeId node) {
  std::unique_lock lock(mutex_);
  nodes_.erase(node);
}

std::set<NodeId> DeviceCustody::nodes() const {
  std::shared_lock lock(mutex_);
  return {nodes_.begin(), nodes_.end()};
}

std::optional<sorvel::kernel::Held::Shape> FromSession::in_hand(NodeId node) {
  return shape_of(evaluator_.current(node));
}

std::optional<sorvel::kernel::Held::Shape> FromSession::materialize(NodeId node) {
  wants_.add(node);
  return shape_of(evaluator_.verify_current(graph_, node));
}

}  // namespace channel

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

void Session::classify_readers() {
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

std::vector<NodeId> Session::display_readers(NodeId channel) {
  classify_readers();
  auto found = readers_.deferred.find(channel);
  return found == readers_.deferred.end() ? std::vector<NodeId>{} : found->second;
}

std::size_t Session::ordinary_readers(NodeId channel) {
  classify_readers();
  return channel.index < readers_.counts.size() ? readers_.counts[channel.index] : 0;
}

void Session::invalidate(NodeId node) {
  context_.evaluator.forget(node);
  channel_nodes_.insert(node);
}

void Session::take_custody(NodeId channel, std::span<const NodeId> readers, std::size_t sites) {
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

vistrel_paint::mesh::ChannelRef Session::channel(NodeId node, const sorvel::value::Child&) {
  if (plans_.engine() == sorvel::strategy::Engine::Interpret) return nullptr;
  std::optional<sorvel::kernel::ChannelCall> call =
      sorvel::kernel::channel_call(context_.graph.op(node));
  if (!call || is_plain(context_.graph.op(call->channel))) return nullptr;
  std::vector<NodeId> readers = display_readers(call->channel);
  if (std::ranges::find(readers, node) == readers.end()) readers.push_back(node);
  std::shared_ptr<const channel::Chan> chan = chan_of(*call, readers);
  if (!chan) return nullptr;
  std::optional<channel::Inputs> inputs = channel_inputs(*chan);
  if (!inputs) return nullptr;

  auto shown = mesh_channels_.find(call->channel);
  if (shown != mesh_channels_.end() && shown->second->module == chan->module &&
      vistrel_paint::mesh::same_inputs(shown->second->inputs, *inputs)) {
    return shown->second;
  }
  auto made = std::make_shared<const vistrel_paint::mesh::Channel>(
      vistrel_paint::mesh::Channel{*std::move(inputs), chan->module, chan->failure});
  mesh_channels_.insert_or_assign(call->channel, made);
  return made;
}

std::shared_ptr<const channel::Chan> Session::chan_of(const sorvel::kernel::ChannelCall& call,
                                                      std::span<const NodeId> readers) {
  auto known = chans_.find(call.channel);
  if (known == chans_.end()) return compile_channel(call, readers);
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

std::shared_ptr<const channel::Chan> Session::compile_channel(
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
    chans_.emplace(channel, nullptr);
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
  auto chan = std::make_shared<const channel::Chan>(channel::Chan{
      std::move(cuts), std::make_shared<const sorvel::kernel::wgsl::Module>(*std::move(module)),
      std::make_shared<vistrel_paint::mesh::ChannelFailure>()});
  chans_.emplace(channel, chan);
  return chan;
}

std::optional<channel::Inputs> Session::channel_inputs(const channel::Chan& chan) {
  channel::Inputs inputs;
  auto gather = [&](const std::string& name) -> bool {
    if (std::ranges::find(inputs, name, &channel::Inputs::value_type::first) != inputs.end()) {
      return true;
    }
    auto cut = std::ranges::find(chan.cuts, name, &sorvel::kernel::lower::Cut::name);
    if (cut != chan.cuts.end()) {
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
  for (const auto& field : chan.module->layout.uniforms) {
    if (!gather(field.name)) return std::nullopt;
  }
  for (const auto& plane : chan.module->layout.planes) {
    if (!gather(plane.name)) return std::nullopt;
  }
  return inputs;
}

}  // namespace vistrel::session
