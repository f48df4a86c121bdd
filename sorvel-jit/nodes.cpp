#include "sorvel-jit/nodes.h"

#include <map>
#include <mutex>

#include "base/checked.h"
#include "base/text.h"
#include "sorvel-eval/arith/items.h"
#include "sorvel-jit/host/kernels.h"
#include "sorvel-jit/host/workload.h"
#include "sorvel-jit/host/write_boxes.h"
#include "sorvel-jit/labels.h"
#include "sorvel/kernel/cuts.h"
#include "sorvel/kernel/lower/lower.h"

namespace sorvel_jit::nodes {
namespace {

using engine::automatic;
using engine::Engine;
using sorvel::graph::Op;
using sorvel::graph::Symbol;
using sorvel::kernel::Held;
using sorvel_eval::eval::EvalResult;
using sorvel_eval::eval::Evaluator;
using Case = sorvel::graph::kind::Case;
using Realized = sorvel_eval::eval::Realizer::Realized;

/// A `for` over loaded data has no kind of its own, but may get one from its cuts.
bool may_be_hosted(const Graph& graph, NodeId node) {
  if (host::is_field(graph, node)) return !graph.is<Op::Port>(node);
  const auto* kind = graph.kind(node);
  const auto* header = !kind || kind->is_unknown() ? graph.as<Op::Comprehension>(node) : nullptr;
  return header && !header->each;
}

/// What a kernel takes the node's value for; nothing when no kernel takes it.
std::optional<Held::Shape> shape_of(const Graph& graph, NodeId node, const Value& value) {
  if (value.is_int()) return Held::Shape{value::Elem::integer()};
  if (value.is_real()) return Held::Shape{value::Elem::real()};
  if (value.is_bool()) return Held::Shape{value::Elem::boolean()};
  if (const ArrayData* array = value.if_array()) return Held::Shape{array->elem(), array->rank()};
  const auto* kind = graph.kind(node);
  if (!value.is_list() || !kind || !kind->is<Case::List>()) return std::nullopt;
  auto field = sorvel_eval::eval::arith::field_of_items(value.as_list());
  return field ? shape_of(graph, node, *field) : std::nullopt;
}

class FromEvaluator final : public Held {
 public:
  FromEvaluator(const Graph& graph, Evaluator& evaluator) : graph_(graph), evaluator_(evaluator) {}

  std::optional<Shape> in_hand(NodeId node) override {
    const EvalResult* result = evaluator_.current(node);
    return result && *result ? shape_of(graph_, node, **result) : std::nullopt;
  }

  std::optional<Shape> materialize(NodeId node) override {
    EvalResult result = evaluator_.eval_operand(graph_, node);
    lacked_a_value |= !result || result->is_none();
    return result ? shape_of(graph_, node, *result) : std::nullopt;
  }

  /// Then the cuts say nothing of how the cone divides at other ports.
  bool lacked_a_value = false;

 private:
  const Graph& graph_;
  Evaluator& evaluator_;
};

/// How a cone is divided between the evaluator and a kernel.
struct Division {
  std::vector<lower::Cut> cuts;
  host::Workload workload;
  bool is_provisional;  ///< It was made while some value was lacking.
};

/// One node. Its lock is held while its operands are computed, and those have lower ids, so locks
/// are always taken in one order.
struct Entry {
  std::mutex mutex;
  bool is_refused = false;
  bool module_is_refused = false;
  std::optional<Division> division;
  std::unique_ptr<engine::Kernel> kernel;
  std::uint64_t spent = 0;  ///< The operations of its runs so far, on any engine.
};

/// What the cache has to tell. Its lock is never held for long, so a report waits for no kernel.
class Journal {
 public:
  explicit Journal(std::vector<Symbol> document_symbols) : symbols(std::move(document_symbols)) {}

  void built(const Graph& graph, NodeId node, const engine::Kernel& kernel, engine::Work work) {
    std::scoped_lock lock(mutex);
    Report& report = reports[node];
    Labels::Label label = label_of(graph, node);
    report.node = node;
    report.label = label.text;
    report.line = label.line;
    report.engine = words(kernel.realization().target).column;
    report.precision = kernel.realization().run;
    report.code_bytes = kernel.bytes();
    report.setup += kernel.compile_time;
    report.instance_cached = true;
    ++report.builds;
    news.push_back(base::format(
        "{} runs compiled — {}, {} bytes of {} {}, built in {:.1f} ms", label.text,
        base::counted(work.volume, "site"), kernel.bytes(), report.engine, name(report.precision),
        std::chrono::duration<double, std::milli>(kernel.compile_time).count()));
  }

  void dropped(NodeId node) {
    std::scoped_lock lock(mutex);
    reports[node].instance_cached = false;
  }

  void refused(const Graph& graph, NodeId node, const std::string& why) {
    std::scoped_lock lock(mutex);
    refusals[node] = why;
    news.push_back(base::format("{} stays on the evaluator — {}", label_of(graph, node).text, why));
  }

  void module_refused(const Graph& graph, NodeId node, const std::string& why) {
    std::scoped_lock lock(mutex);
    disclosures.disclose_once(
        why, base::format("{}: {}", label_of(graph, node).text, host::runs_on_bytecode(why)));
  }

  void launched(NodeId node, const std::optional<Value>& answer, std::uint32_t refits) {
    std::scoped_lock lock(mutex);
    Report& report = reports[node];
    ++report.launches;
    report.successful_runs += answer.has_value();
    report.instance_refits += refits;
    if (const ArrayData* field = answer ? answer->if_array() : nullptr) {
      report.output_shape.assign(field->shape().begin(), field->shape().end());
      report.output_sites = field->count();
    }
  }

  const std::vector<Symbol> symbols;

  std::mutex mutex;
  std::vector<sorvel::graph::AgentDef> agents;
  std::optional<Labels> labels;  ///< Most documents never need them.
  std::map<NodeId, Report> reports;
  std::map<NodeId, std::string> refusals;
  std::vector<std::string> news;
  host::Disclosures disclosures;

 private:
  Labels::Label label_of(const Graph& graph, NodeId node) {
    if (!labels) labels.emplace(graph, symbols, agents);
    return labels->of(graph, node);
  }
};

/// One request for one node, under the lock of its entry.
class Hosting {
 public:
  Hosting(Engine engine, Journal& journal, Entry& entry, const Graph& graph, NodeId node,
          Evaluator& evaluator)
      : engine_(engine),
        journal_(journal),
        entry_(entry),
        graph_(graph),
        node_(node),
        evaluator_(evaluator) {}

  std::optional<Realized> realize() {
    if (entry_.is_refused || !divide()) return std::nullopt;
    engine::Work work = entry_.division->workload.measure(graph_, evaluator_);
    std::optional<Target> target =
        engine::target_for_node(engine_, work, entry_.spent, bytecode_counts());
    // Under `auto` the bytecode comes first, since its counts tell what the module costs.
    if (target == Target::Wasm && engine_ == automatic && !entry_.kernel) {
      if (!have_kernel(Target::Bytecode, work)) return std::nullopt;
      target = engine::target_for_node(engine_, work, entry_.spent, bytecode_counts());
    }
    bool hosted = target && have_kernel(*target, work);
    entry_.spent = base::saturating_add(entry_.spent, work.operations);
    if (!hosted) return std::nullopt;

    engine::Kernel& kernel = *entry_.kernel;
    std::uint32_t refits = kernel.refits();
    std::vector<std::string> ports;
    if (!give_inputs(ports)) return std::nullopt;
    kernel.expect_work(work.operations);
    std::optional<Value> answer = kernel.run() ? std::optional(kernel.take_answer()) : std::nullopt;
    journal_.launched(node_, answer, kernel.refits() - refits);
    // With no site to tell it, the evaluator has its own idea of the fiber.
    if (!answer || (answer->is_array() && answer->as_array().count() == 0)) return std::nullopt;
    return Realized{*std::move(answer), std::move(ports)};
  }

 private:
  /// Leaves a division whose cuts all have current values, of the shapes that it records.
  bool divide() {
    FromEvaluator held(graph_, evaluator_);
    if (entry_.division && !entry_.division->is_provisional) {
      bool holds = true;
      for (const lower::Cut& cut : entry_.division->cuts) {
        std::optional<Held::Shape> shape = held.materialize(cut.node);
        if (held.lacked_a_value) return false;
        holds &= shape && shape->fiber == cut.fiber && shape->rank == cut.rank;
      }
      if (holds) return true;
    }
    if (entry_.kernel) journal_.dropped(node_);
    entry_.kernel.reset();
    std::vector<lower::Cut> cuts = cut_cone(graph_, node_, held);
    host::Workload workload(graph_, {&node_, 1}, cuts);
    entry_.division = {std::move(cuts), std::move(workload), held.lacked_a_value};
    return true;
  }

  /// Of the bytecode that the node runs on, and none while it has no bytecode.
  engine::CodeCounts bytecode_counts() const {
    const engine::Kernel* kernel = entry_.kernel.get();
    return kernel ? kernel->bytecode_counts() : engine::CodeCounts{};
  }

  bool have_kernel(Target target, engine::Work work) {
    // The device hosts no node, and what moves from it to the module runs at f64.
    Width width = engine_ == Target::Wgsl ? Width::F64 : evaluator_.width;
    if (entry_.module_is_refused) target = Target::Bytecode;
    if (entry_.kernel && entry_.kernel->realization().run == width) {
      Target built_for = entry_.kernel->realization().target;
      if (built_for == target || built_for == Target::Wasm) return true;
    }

    auto lowered = [&](Realization realization) {
      return lower::lower_cut(graph_, journal_.symbols, node_, base::format("node{}", node_.index),
                              entry_.division->cuts, realization);
    };
    auto kernel =
        engine::compile(Realization::faithful(target, width), engine::Purpose::Answer, lowered);
    if (kernel) {
      entry_.kernel = *std::move(kernel);
      entry_.division->is_provisional = false;
      journal_.built(graph_, node_, *entry_.kernel, work);
      return true;
    }
    if (entry_.division->is_provisional || engine::was_stopped(kernel.error())) return false;
    if (target == Target::Wasm && engine_ == automatic) {
      entry_.module_is_refused = true;
      journal_.module_refused(graph_, node_, kernel.error());
      return have_kernel(Target::Bytecode, work);
    }
    entry_.is_refused = true;
    journal_.refused(graph_, node_, kernel.error());
    return false;
  }

  /// Adds to `ports` all that the inputs depend on.
  bool give_inputs(std::vector<std::string>& ports) {
    const std::vector<lower::Cut>& cuts = entry_.division->cuts;
    engine::Kernel& kernel = *entry_.kernel;
    for (std::size_t slot = 0; slot < kernel.ports().size(); ++slot) {
      const std::string& name = kernel.ports()[slot].name;
      const Value* input = nullptr;
      if (auto cut = std::ranges::find(cuts, name, &lower::Cut::name); cut != cuts.end()) {
        const EvalResult* result = evaluator_.current(cut->node);
        if (result && *result) input = &**result;
        for (std::string& port : evaluator_.reads(cut->node)) ports.push_back(std::move(port));
      } else {
        input = evaluator_.port(name);
        ports.push_back(name);
      }
      if (!input || !kernel.give(Slot(slot), *input)) return false;
    }
    return true;
  }

  Engine engine_;
  Journal& journal_;
  Entry& entry_;
  const Graph& graph_;
  NodeId node_;
  Evaluator& evaluator_;
};

}  // namespace

struct Nodes::State {
  Entry& entry(NodeId node) {
    std::scoped_lock lock(entries_mutex);
    return entries[node];
  }

  Engine engine;
  Journal journal;
  std::mutex entries_mutex{};
  std::unordered_map<NodeId, Entry> entries{};
};

sorvel_eval::table::Hosted Report::hosted() const {
  return {base::format("{} {}", engine, name(precision)), setup, launches};
}

Nodes::Nodes(Engine engine, std::vector<Symbol> symbols)
    : state_(new State{engine, Journal(std::move(symbols))}) {}

Nodes::~Nodes() = default;

void Nodes::set_labels_with_agents(const Graph&, std::span<const sorvel::graph::AgentDef> agents) {
  Journal& journal = state_->journal;
  std::scoped_lock lock(journal.mutex);
  journal.agents.assign(agents.begin(), agents.end());
  journal.labels.reset();
}

std::optional<Realized> Nodes::realize(const Graph& graph, NodeId node, Evaluator& evaluator) {
  if (state_->engine == Target::Evaluator || !may_be_hosted(graph, node)) return std::nullopt;
  Entry& entry = state_->entry(node);
  std::scoped_lock lock(entry.mutex);
  return Hosting(state_->engine, state_->journal, entry, graph, node, evaluator).realize();
}

std::vector<Report> Nodes::report() const {
  std::scoped_lock lock(state_->journal.mutex);
  std::vector<Report> reports;
  for (const auto& [node, report] : state_->journal.reports) reports.push_back(report);
  return reports;
}

std::vector<std::pair<NodeId, std::string>> Nodes::refusals() const {
  std::scoped_lock lock(state_->journal.mutex);
  return {state_->journal.refusals.begin(), state_->journal.refusals.end()};
}

std::vector<std::string> Nodes::drain_news() {
  std::scoped_lock lock(state_->journal.mutex);
  return std::exchange(state_->journal.news, {});
}

std::vector<std::string> Nodes::drain_disclosures() {
  std::scoped_lock lock(state_->journal.mutex);
  return state_->journal.disclosures.drain();
}

}  // namespace sorvel_jit::nodes
