#include "sorvel-eval/eval/evaluator.h"

#include <algorithm>

#include "sorvel-eval/eval/request.h"

namespace sorvel_eval::eval {
namespace {

/// Runs `work` in the request that is under way when the realizer asks, and else in a new one.
template <class Work>
auto in_request(Evaluator& evaluator, const Graph& graph, Work work) {
  if (Request* outer = evaluator.tables().request) return work(*outer);
  Request request(evaluator, graph);
  return work(request);
}

bool seeding_ran_out(const Port& port) { return port.error && port.error->refusal()->exhausted; }

}  // namespace

Evaluator::Evaluator() : tables_(std::make_unique<Tables>()) {}
Evaluator::Evaluator(Evaluator&&) noexcept = default;
Evaluator& Evaluator::operator=(Evaluator&&) noexcept = default;
Evaluator::~Evaluator() = default;

void Evaluator::describe(std::span<const sorvel::graph::Symbol> symbols,
                         std::span<const sorvel::graph::AgentDef> agents) {
  tables_->provenance =
      std::make_shared<spell::Provenance>(spell::Provenance::read(symbols, agents));
}

const spell::Provenance& Evaluator::provenance() const { return *tables_->provenance; }

EvalResult Evaluator::eval(const Graph& graph, NodeId node) {
  return in_request(*this, graph,
                    [&](Request& request) { return request.eval(node, Request::unbounded); });
}

EvalResult Evaluator::eval_capped(const Graph& graph, NodeId node) {
  return in_request(*this, graph,
                    [&](Request& request) { return request.eval(node, step_ceiling); });
}

EvalResult Evaluator::eval_operand(const Graph& graph, NodeId node) {
  return in_request(*this, graph, [&](Request& request) { return request.eval_operand(node); });
}

EvalResult Evaluator::eval_write(const Graph& graph, NodeId node, BoundFrames bound,
                                 const Value* gesture, const PortValues* overlay) {
  return in_request(*this, graph, [&](Request& request) {
    return request.eval_write(node, bound, gesture, overlay);
  });
}

std::uint64_t Evaluator::computed() const { return tables_->computed; }

const EvalResult* Evaluator::current(NodeId node) const {
  const Memo* memo = tables_->memo(node);
  return memo && memo->verified == tables_->generation ? &memo->result : nullptr;
}

const EvalResult* Evaluator::verify_current(const Graph& graph, NodeId node) {
  if (peek(node) && !current(node)) {
    // A halt leaves the node unverified, and `current` tells so.
    std::ignore = in_request(
        *this, graph, [&](Request& request) { return request.verify(node, Request::Check::Lazy); });
  }
  return current(node);
}

const EvalResult* Evaluator::peek(NodeId node) const {
  const Memo* memo = tables_->memo(node);
  return memo ? &memo->result : nullptr;
}

std::vector<std::string> Evaluator::reads(NodeId node) const {
  return tables_->ports.names(tables_->reads(node));
}

bool Evaluator::reads_any(NodeId node, const PortNames& ports) const {
  return std::any_of(ports.begin(), ports.end(), [&](const std::string& name) {
    std::optional<PortId> id = tables_->ports.id_of(name);
    return id && tables_->reads(node).contains(*id);
  });
}

void Evaluator::invalidate_port(std::string_view name) {
  if (std::optional<PortId> id = tables_->ports.id_of(name)) tables_->invalidate(*id);
}

void Evaluator::forget(NodeId node) {
  if (node.index < tables_->entries.size()) tables_->entries[node.index] = {};
}

void Evaluator::forget_all() {
  tables_->entries.clear();
  tables_->capped.clear();
  tables_->cone_state.clear();
}

void Evaluator::keep_only(base::FunctionRef<bool(NodeId)> is_live) {
  for (std::size_t index = 0; index < tables_->entries.size(); ++index) {
    if (!is_live(NodeId(index))) forget(NodeId(index));
  }
}

bool Evaluator::has_limit_failures() const {
  for (NodeId node : tables_->capped) {
    if (const EvalResult* result = peek(node); result && is_exhausted(*result)) return true;
  }
  std::vector<PortId> ports = tables_->ports.ids();
  return std::any_of(ports.begin(), ports.end(),
                     [&](PortId id) { return seeding_ran_out(tables_->ports[id]); });
}

void Evaluator::forget_limit_failures() {
  tables_->forget_capped();
  for (PortId id : tables_->ports.ids()) {
    if (seeding_ran_out(tables_->ports[id])) tables_->ports[id].error.reset();
  }
}

void Evaluator::install(MemoRecord record) {
  tables_->remember(record.node, {std::move(record.memo), tables_->ports.read_set(record.reads)});
}

}  // namespace sorvel_eval::eval
